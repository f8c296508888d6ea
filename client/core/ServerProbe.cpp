/*
 * Keeps the list of the server's addresses and what probing them found. probe() rebuilds the list
 * and sends each entry a datagram, handleEcho() marks entries as echoes arrive, and
 * pickServerAddress() reads those marks. Each probe clears the list, so marks from an earlier
 * probe are lost.
 */
#include "client/core/ServerProbe.h"

namespace kiv::client {

// Example: "a\r\nb\n" gives "a" and "b"; "a\n\n" gives "a" and "", since only one empty last line
// is removed; an empty text gives no lines.
QStringList splitLines(const QString& text) {
    QString t = text;
    t.replace("\r\n", "\n").replace('\r', '\n');
    QStringList lines = t.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

void ServerProbe::probe(const QString& addressText, quint16 serverUdpPort, const common::CodePage& cp,
                        const Sender& send) {
    m_list.clear();
    // Every line becomes an entry, blank lines in the middle included.
    for (const QString& line : splitLines(addressText)) m_list.push_back(ServerAddress{line, 0, 0});
    for (const ServerAddress& entry : m_list) {
        common::CServerDatagram probe;
        probe.serverAddress = entry.host.toStdString();
        const common::Bytes bytes = probe.encode(cp);
        const QByteArray datagram(reinterpret_cast<const char*>(bytes.data()),
                                  static_cast<qsizetype>(bytes.size()));
        // Entries after a failed send stay with replied 0.
        if (!send(entry.host, serverUdpPort, datagram)) break;
    }
}

void ServerProbe::handleEcho(const common::CServerDatagram& echo, const QStringList& localAddresses,
                             quint16 localUdpPort) {
    const auto seenPort = common::parsePortText(echo.seenPort);
    // An echo whose port text cannot be parsed changes no entry.
    if (!seenPort) return;
    // Both the IP and the port must match; a port the server saw differently gives direct 0.
    const bool direct =
        localAddresses.contains(QString::fromStdString(echo.seenIp)) && *seenPort == localUdpPort;
    const QString host = QString::fromStdString(echo.serverAddress);
    // Every entry with that host is updated, duplicates included.
    for (ServerAddress& entry : m_list) {
        if (entry.host != host) continue;
        entry.direct = direct ? 1 : 0;
        entry.replied = 1;
    }
}

QString ServerProbe::pickServerAddress(const QString& fallbackHost) const {
    for (const ServerAddress& e : m_list)
        if (e.replied == 1 && e.direct == 0) return e.host;
    return fallbackHost;
}

}  // namespace kiv::client
