/*
 * Binds a UDP socket on the first free port of a range and sends and receives the client's
 * datagrams through it. The server may be given by name: setServerName starts an asynchronous
 * lookup, send queues datagrams for that name while the lookup runs, and onServerNameLookedUp then
 * sends or drops them. Incoming datagrams are parsed in the code page and routed to the echo or
 * the media receiver. The descriptor is also kept atomically for sendFromAnyThread, which writes
 * with sendto directly.
 */
#include "client/core/UdpChannel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QDebug>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace kiv::client {

UdpChannel::UdpChannel(const common::CodePage& codePage, quint16 firstPort, quint16 lastPort, QObject* parent)
    : QObject(parent), m_codePage(codePage), m_firstPort(firstPort), m_lastPort(lastPort) {}

bool UdpChannel::start() {
    // The counter is 32-bit, so a range ending at 65535 stops instead of wrapping.
    for (quint32 port = m_firstPort; port <= m_lastPort; ++port) {
        auto* s = new QUdpSocket(this);
        if (s->bind(QHostAddress::AnyIPv4, static_cast<quint16>(port), QAbstractSocket::DontShareAddress)) {
            delete m_socket;
            m_socket = s;
            m_localPort = static_cast<quint16>(port);
            // The descriptor is stored atomically, so sendFromAnyThread can use it on another
            // thread without touching the QUdpSocket.
            m_descriptor.store(static_cast<int>(m_socket->socketDescriptor()));
            connect(m_socket, &QUdpSocket::readyRead, this, &UdpChannel::onReadable);
            return true;
        }
        delete s;
    }
    return false;
}

namespace {

// A numeric IPv4 address, or a null one.
QHostAddress numericIpv4(const QString& host) {
    QHostAddress address;
    // Host names and IPv6 text both give a null address, so only dotted IPv4 passes.
    if (!address.setAddress(host) || address.protocol() != QAbstractSocket::IPv4Protocol) return {};
    return address;
}

}  // namespace

void UdpChannel::setServerName(const QString& host) {
    // Setting the same name again does nothing while its lookup runs or after it resolved; a name
    // whose lookup found no address is looked up again.
    if (host == m_serverName && (m_lookupId >= 0 || !m_serverAddress.isNull())) return;
    // A running lookup is aborted and its queue is dropped, because those datagrams were meant for
    // the old name.
    if (m_lookupId >= 0) QHostInfo::abortHostLookup(m_lookupId);
    m_lookupId = -1;
    m_waiting.clear();
    m_serverName = host;
    m_serverAddress = numericIpv4(host);
    if (!m_serverAddress.isNull() || host.isEmpty()) return;
    m_lookupId = QHostInfo::lookupHost(host, this, [this](const QHostInfo& info) {
        onServerNameLookedUp(info.lookupId(), info.addresses());
    });
}

void UdpChannel::onServerNameLookedUp(int lookupId, const QList<QHostAddress>& addresses) {
    // Answers for an aborted or replaced lookup are ignored by comparing ids.
    if (lookupId != m_lookupId) return;
    m_lookupId = -1;
    for (const QHostAddress& a : addresses) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol) continue;
        m_serverAddress = a;
        break;
    }
    // The queue is swapped out before sending, so it is empty whatever happens next.
    std::deque<Waiting> waiting;
    waiting.swap(m_waiting);
    if (m_serverAddress.isNull()) {
        qWarning().noquote() << "The server's name" << m_serverName << "has no IPv4 address;"
                             << waiting.size() << "datagrams to it were dropped";
        return;
    }
    for (const Waiting& w : waiting)
        if (m_socket) m_socket->writeDatagram(w.datagram, m_serverAddress, w.port);
}

bool UdpChannel::send(const QString& host, quint16 port, const QByteArray& datagram) {
    if (!m_socket) return false;
    QHostAddress address = numericIpv4(host);
    if (address.isNull()) {
        // Only the set server name may be a non-numeric host, compared without case; any other
        // name is refused with a warning.
        if (host.isEmpty() || host.compare(m_serverName, Qt::CaseInsensitive) != 0) {
            qWarning().noquote() << "A datagram to" << host << "was not sent: not a numeric IPv4 address";
            return false;
        }
        if (m_serverAddress.isNull()) {
            // While the lookup runs, up to kMaxWaiting datagrams are queued and true is returned
            // although nothing is sent yet; with no lookup running or a full queue, the result is
            // false.
            if (m_lookupId < 0 || m_waiting.size() >= kMaxWaiting) return false;
            m_waiting.push_back(Waiting{port, datagram});
            return true;
        }
        address = m_serverAddress;
    }
    return m_socket->writeDatagram(datagram, address, port) == datagram.size();
}

bool UdpChannel::sendFromAnyThread(quint32 ipv4, quint16 port, const char* data, int size) const {
    const int fd = m_descriptor.load();
    // A negative descriptor or an empty payload sends nothing.
    if (fd < 0 || size <= 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(ipv4);
    // MSG_DONTWAIT makes a full send buffer fail at once instead of blocking the caller's thread;
    // only a whole write counts as sent.
    return ::sendto(fd, data, static_cast<size_t>(size), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == size;
}

void UdpChannel::onReadable() {
    while (m_socket && m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram d = m_socket->receiveDatagram();
        const QByteArray data = d.data();
        const auto parsed =
            common::parseDatagram(common::ByteView(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                                   static_cast<std::size_t>(data.size())),
                                  common::Side::Client, m_codePage);
        if (!parsed) continue;
        // Echoes go to the echo receiver and other datagrams to the media receiver, with the
        // sender in IPv4 form when it maps to one; with no receiver set they are dropped.
        if (const auto* echo = std::get_if<common::CServerDatagram>(&*parsed)) {
            if (m_echoReceiver) m_echoReceiver(*echo);
        } else if (m_mediaReceiver) {
            QHostAddress from = d.senderAddress();
            bool ok = false;
            const QHostAddress v4(from.toIPv4Address(&ok));
            m_mediaReceiver(*parsed, ok ? v4.toString() : from.toString(),
                            static_cast<quint16>(d.senderPort()));
        }
    }
}

}  // namespace kiv::client
