#include "client/core/Connection.h"

#include <QHostInfo>
#include <QTcpSocket>

namespace kiv::client {

namespace {

QByteArray portBytes(quint16 port) {
    QByteArray b;
    b.append(static_cast<char>(port >> 8));
    b.append(static_cast<char>(port & 0xFF));
    return b;
}

QByteArray ipv4Bytes(const QHostAddress& a) {
    const quint32 v = a.toIPv4Address();
    QByteArray b;
    for (int shift = 24; shift >= 0; shift -= 8) b.append(static_cast<char>((v >> shift) & 0xFF));
    return b;
}

bool isIpv4Literal(const QString& host, QHostAddress* out) {
    QHostAddress a;
    if (!a.setAddress(host) || a.protocol() != QAbstractSocket::IPv4Protocol) return false;
    if (out) *out = a;
    return true;
}

QString socks5ReplyText(int code) {
    switch (code) {
        case 1:
            return "general SOCKS server failure";
        case 2:
            return "connection not allowed by the proxy's rules";
        case 3:
            return "network unreachable";
        case 4:
            return "host unreachable";
        case 5:
            return "connection refused";
        case 6:
            return "TTL expired";
        case 7:
            return "command not supported";
        case 8:
            return "address type not supported";
        default:
            return QString("SOCKS reply %1").arg(code);
    }
}

}  // namespace

Connection::Connection(QObject* parent) : QObject(parent) {
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] { fail("the connection attempt timed out"); });
}

Connection::~Connection() {
    dropSocket();
}

void Connection::dropSocket() {
    m_timeout.stop();
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_handshake.clear();
    m_early.clear();
    m_step = Step::Done;
}

void Connection::open(const ServerEndpoint& endpoint, int connectTimeoutMs) {
    dropSocket();
    m_endpoint = endpoint;
    m_state = State::Opening;
    m_step = Step::Connect;
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, &Connection::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &Connection::onSocketReadable);
    connect(m_socket, &QTcpSocket::disconnected, this, &Connection::onSocketGone);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &Connection::onSocketGone);
    m_timeout.start(connectTimeoutMs);
    const bool viaProxy = endpoint.proxy.use;
    m_socket->connectToHost(viaProxy ? endpoint.proxy.host : endpoint.host,
                            viaProxy ? endpoint.proxy.port : endpoint.port);
}

void Connection::close() {
    dropSocket();
    m_state = State::Idle;
}

void Connection::fail(const QString& reason) {
    if (m_state != State::Opening) return;
    dropSocket();
    m_state = State::Idle;
    emit failed(reason);
}

void Connection::onSocketGone() {
    if (!m_socket) return;
    if (m_state == State::Opening) {
        fail(m_socket->errorString());
    } else if (m_state == State::Established) {
        dropSocket();
        m_state = State::Idle;
        emit closed();
    }
}

void Connection::onConnected() {
    if (!m_endpoint.proxy.use) {
        finishHandshake();
        return;
    }
    startHandshake();
}

void Connection::startHandshake() {
    const ProxySettings& p = m_endpoint.proxy;
    QHostAddress literal;
    switch (p.version) {
        case ProxySettings::Version::Socks4:
            if (isIpv4Literal(m_endpoint.host, &literal)) {
                sendSocks4(literal);
                return;
            }
            // SOCKS 4 carries an IPv4 address: the client resolves the name itself.
            m_step = Step::Resolve;
            m_lookupId = QHostInfo::lookupHost(m_endpoint.host, this, [this](const QHostInfo& info) {
                m_lookupId = -1;
                if (m_step != Step::Resolve) return;
                for (const QHostAddress& a : info.addresses()) {
                    if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                        sendSocks4(a);
                        return;
                    }
                }
                fail("the server name \"" + m_endpoint.host + "\" has no IPv4 address");
            });
            return;
        case ProxySettings::Version::Socks4A:
            if (isIpv4Literal(m_endpoint.host, &literal)) {
                sendSocks4(literal);
                return;
            }
            sendSocks4(QHostAddress());  // the name travels to the proxy
            return;
        case ProxySettings::Version::Socks5: {
            QByteArray greeting("\x05", 1);
            if (p.user.trimmed().isEmpty()) {
                greeting.append('\x01').append('\x00');
            } else {
                greeting.append('\x02').append('\x00').append('\x02');
            }
            m_step = Step::Socks5Method;
            m_socket->write(greeting);
            return;
        }
    }
}

void Connection::sendSocks4(const QHostAddress& target) {
    QByteArray req;
    req.append('\x04').append('\x01').append(portBytes(m_endpoint.port));
    const QByteArray user = m_endpoint.proxy.user.trimmed().toUtf8();
    if (target.isNull()) {
        // SOCKS 4A: the address 0.0.0.1 says "the host name follows".
        req.append(QByteArray("\x00\x00\x00\x01", 4)).append(user).append('\0');
        req.append(m_endpoint.host.toUtf8()).append('\0');
    } else {
        req.append(ipv4Bytes(target)).append(user).append('\0');
    }
    m_step = Step::Socks4Reply;
    m_socket->write(req);
}

void Connection::sendSocks5Request() {
    QByteArray req("\x05\x01\x00", 3);
    QHostAddress literal;
    if (isIpv4Literal(m_endpoint.host, &literal)) {
        req.append('\x01').append(ipv4Bytes(literal));
    } else {
        const QByteArray name = m_endpoint.host.toUtf8();
        if (name.isEmpty() || name.size() > 255) {
            fail("the server name cannot be sent to the proxy");
            return;
        }
        req.append('\x03').append(static_cast<char>(name.size())).append(name);
    }
    req.append(portBytes(m_endpoint.port));
    m_step = Step::Socks5Reply;
    m_socket->write(req);
}

void Connection::onSocketReadable() {
    if (m_state == State::Established) {
        emit readyRead();
        return;
    }
    if (m_state != State::Opening || !m_socket) return;
    m_handshake.append(m_socket->readAll());
    for (;;) {
        const auto u = [this](int i) { return static_cast<unsigned char>(m_handshake.at(i)); };
        switch (m_step) {
            case Step::Socks4Reply:
                if (m_handshake.size() < 8) return;
                if (u(1) != 90) {
                    fail(QString("the SOCKS 4 proxy refused the connection (code %1)").arg(u(1)));
                    return;
                }
                m_early = m_handshake.mid(8);
                finishHandshake();
                return;
            case Step::Socks5Method: {
                if (m_handshake.size() < 2) return;
                const int method = u(1);
                m_handshake.remove(0, 2);
                if (method == 0) {
                    sendSocks5Request();
                } else if (method == 2 && !m_endpoint.proxy.user.trimmed().isEmpty()) {
                    const QByteArray user = m_endpoint.proxy.user.trimmed().toUtf8().left(255);
                    const QByteArray pass = m_endpoint.proxy.password.toUtf8().left(255);
                    QByteArray auth;
                    auth.append('\x01').append(static_cast<char>(user.size())).append(user);
                    auth.append(static_cast<char>(pass.size())).append(pass);
                    m_step = Step::Socks5Auth;
                    m_socket->write(auth);
                } else {
                    fail("the SOCKS 5 proxy accepts none of our authentication methods");
                    return;
                }
                if (m_state != State::Opening) return;
                continue;
            }
            case Step::Socks5Auth:
                if (m_handshake.size() < 2) return;
                if (u(1) != 0) {
                    fail("the SOCKS 5 proxy rejected the user name or password");
                    return;
                }
                m_handshake.remove(0, 2);
                sendSocks5Request();
                if (m_state != State::Opening) return;
                continue;
            case Step::Socks5Reply: {
                if (m_handshake.size() < 5) return;
                if (u(1) != 0) {
                    fail("the SOCKS 5 proxy could not connect: " + socks5ReplyText(u(1)));
                    return;
                }
                int length = 0;
                switch (u(3)) {
                    case 1:
                        length = 4 + 4 + 2;
                        break;
                    case 3:
                        length = 4 + 1 + u(4) + 2;
                        break;
                    case 4:
                        length = 4 + 16 + 2;
                        break;
                    default:
                        fail("unreadable SOCKS 5 reply");
                        return;
                }
                if (m_handshake.size() < length) return;
                m_early = m_handshake.mid(length);
                finishHandshake();
                return;
            }
            default:
                return;  // nothing is expected from the proxy right now
        }
    }
}

void Connection::finishHandshake() {
    m_timeout.stop();
    m_handshake.clear();
    m_step = Step::Done;
    m_state = State::Established;
    emit established();
    if (m_state == State::Established && hasPendingBytes()) emit readyRead();
}

bool Connection::write(const QByteArray& bytes) {
    if (m_state != State::Established || !m_socket) return false;
    if (m_socket->write(bytes) == bytes.size()) return true;
    dropSocket();
    m_state = State::Idle;
    QMetaObject::invokeMethod(this, &Connection::closed, Qt::QueuedConnection);
    return false;
}

QByteArray Connection::readAll() {
    QByteArray out = std::move(m_early);
    m_early.clear();
    if (m_socket && m_state == State::Established) out.append(m_socket->readAll());
    return out;
}

bool Connection::hasPendingBytes() const {
    return !m_early.isEmpty() ||
           (m_socket && m_state == State::Established && m_socket->bytesAvailable() > 0);
}

}  // namespace kiv::client
