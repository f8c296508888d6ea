#include "client/core/ServerProbe.h"

namespace kiv::client {

QStringList splitLines(const QString& text) {
    QString t = text;
    t.replace("\r\n", "\n").replace('\r', '\n');
    QStringList lines = t.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

void ServerProbe::ProbeServers(const QString& addressText, quint16 serverUdpPort, const common::CodePage& cp,
                               const Sender& send) {
    m_list.clear();
    for (const QString& line : splitLines(addressText)) m_list.push_back(TServerIP{line, 0, 0});
    for (const TServerIP& entry : m_list) {
        common::CServerDatagram probe;
        probe.serverAddress = entry.Host.toStdString();
        const common::Bytes bytes = probe.encode(cp);
        const QByteArray datagram(reinterpret_cast<const char*>(bytes.data()),
                                  static_cast<qsizetype>(bytes.size()));
        if (!send(entry.Host, serverUdpPort, datagram)) break;
    }
}

void ServerProbe::HandleServerEcho(const common::CServerDatagram& echo, const QStringList& localAddresses,
                                   quint16 localUdpPort) {
    const auto seenPort = common::parsePortText(echo.seenPort);
    if (!seenPort) return;
    const bool direct =
        localAddresses.contains(QString::fromStdString(echo.seenIp)) && *seenPort == localUdpPort;
    const QString host = QString::fromStdString(echo.serverAddress);
    for (TServerIP& entry : m_list) {
        if (entry.Host != host) continue;
        entry.Direct = direct ? 1 : 0;
        entry.Replied = 1;
    }
}

QString ServerProbe::PickServerAddress(const QString& fallbackHost) const {
    for (const TServerIP& e : m_list)
        if (e.Replied == 1 && e.Direct == 0) return e.Host;
    return fallbackHost;
}

}  // namespace kiv::client
