#include "client/core/UdpChannel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace kiv::client {

UdpChannel::UdpChannel(const common::CodePage& codePage, quint16 firstPort, quint16 lastPort, QObject* parent)
    : QObject(parent), m_codePage(codePage), m_firstPort(firstPort), m_lastPort(lastPort) {}

bool UdpChannel::start() {
    for (quint32 port = m_firstPort; port <= m_lastPort; ++port) {
        auto* s = new QUdpSocket(this);
        if (s->bind(QHostAddress::AnyIPv4, static_cast<quint16>(port), QAbstractSocket::DontShareAddress)) {
            delete m_socket;
            m_socket = s;
            m_localPort = static_cast<quint16>(port);
            m_descriptor.store(static_cast<int>(m_socket->socketDescriptor()));
            connect(m_socket, &QUdpSocket::readyRead, this, &UdpChannel::onReadable);
            return true;
        }
        delete s;
    }
    return false;
}

bool UdpChannel::send(const QString& host, quint16 port, const QByteArray& datagram) {
    if (!m_socket) return false;
    QHostAddress address;
    if (!address.setAddress(host)) {
        const QHostInfo info = QHostInfo::fromName(host);
        bool found = false;
        for (const QHostAddress& a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                address = a;
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return m_socket->writeDatagram(datagram, address, port) == datagram.size();
}

bool UdpChannel::sendFromAnyThread(quint32 ipv4, quint16 port, const char* data, int size) const {
    const int fd = m_descriptor.load();
    if (fd < 0 || size <= 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(ipv4);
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
