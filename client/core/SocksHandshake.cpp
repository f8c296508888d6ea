/*
 * Runs the client's side of a SOCKS 4, 4A or 5 handshake as a state machine over byte buffers. The
 * constructor queues the first message in m_outgoing and sets m_step to the reply it waits for.
 * feed() appends the proxy's bytes to m_input, and process() consumes complete replies, queueing
 * the next message (the SOCKS 5 authentication or connect request) as each reply is read. fail()
 * records a reason; on success, the unread bytes stay in m_input for takeRemainder(). The owner
 * must drain takeOutgoing() after construction and after each feed.
 */
#include "client/core/SocksHandshake.h"

#include <QHostAddress>

namespace kiv::client {

namespace {

// Network byte order: port 1080 gives the bytes 0x04, 0x38.
QByteArray portBytes(quint16 port) {
    QByteArray b;
    b.append(static_cast<char>(port >> 8));
    b.append(static_cast<char>(port & 0xFF));
    return b;
}

// The four bytes of `host` when it is an IPv4 address; empty otherwise.
QByteArray ipv4Bytes(const QString& host) {
    QHostAddress a;
    // A host name or an IPv6 address gives an empty result, which callers read as "send the name".
    if (!a.setAddress(host) || a.protocol() != QAbstractSocket::IPv4Protocol) return {};
    const quint32 v = a.toIPv4Address();
    QByteArray b;
    for (int shift = 24; shift >= 0; shift -= 8) b.append(static_cast<char>((v >> shift) & 0xFF));
    return b;
}

// Codes outside the list are shown by number.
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

bool SocksHandshake::needsAddressLookup(const ProxySettings& proxy, const QString& host) {
    // Only SOCKS 4 cannot carry names; 4A and 5 pass a name on to the proxy.
    return proxy.version == ProxySettings::Version::Socks4 && ipv4Bytes(host).isEmpty();
}

SocksHandshake::SocksHandshake(const ProxySettings& proxy, const QString& host, quint16 port)
    : m_proxy(proxy), m_host(host), m_port(port) {
    const QByteArray address = ipv4Bytes(host);
    switch (proxy.version) {
        case ProxySettings::Version::Socks4:
            if (address.isEmpty()) {
                // Failing here leaves nothing to send and the status Failed before any byte is
                // exchanged.
                fail("the server name \"" + host + "\" has no IPv4 address");
                return;
            }
            sendSocks4(address);
            return;
        case ProxySettings::Version::Socks4A:
            // An empty address makes sendSocks4 take the 4A path.
            sendSocks4(address);  // no address: the name travels to the proxy
            return;
        case ProxySettings::Version::Socks5: {
            QByteArray greeting("\x05", 1);
            // Version 5, then the method count and the methods: only "no authentication" without a
            // user, and both "no authentication" and user name/password with one.
            if (proxy.user.trimmed().isEmpty()) {
                greeting.append('\x01').append('\x00');
            } else {
                greeting.append('\x02').append('\x00').append('\x02');
            }
            m_step = Step::Socks5Method;
            m_outgoing.append(greeting);
            return;
        }
    }
}

void SocksHandshake::sendSocks4(const QByteArray& address) {
    QByteArray req;
    // Version 4, command connect, then the port.
    req.append('\x04').append('\x01').append(portBytes(m_port));
    // The user id is sent trimmed, in UTF-8 and ended by a zero byte, in both the 4 and the 4A
    // layout.
    const QByteArray user = m_proxy.user.trimmed().toUtf8();
    if (address.isEmpty()) {
        // SOCKS 4A: the address 0.0.0.1 says "the host name follows".
        req.append(QByteArray("\x00\x00\x00\x01", 4)).append(user).append('\0');
        req.append(m_host.toUtf8()).append('\0');
    } else {
        req.append(address).append(user).append('\0');
    }
    m_step = Step::Socks4Reply;
    m_outgoing.append(req);
}

void SocksHandshake::sendSocks5Request() {
    // Version 5, command connect and a reserved zero byte.
    QByteArray req("\x05\x01\x00", 3);
    const QByteArray address = ipv4Bytes(m_host);
    if (!address.isEmpty()) {
        req.append('\x01').append(address);
    } else {
        const QByteArray name = m_host.toUtf8();
        // The name's length travels in one byte, so only 1 to 255 bytes can be sent.
        if (name.isEmpty() || name.size() > 255) {
            fail("the server name cannot be sent to the proxy");
            return;
        }
        req.append('\x03').append(static_cast<char>(name.size())).append(name);
    }
    req.append(portBytes(m_port));
    m_step = Step::Socks5Reply;
    m_outgoing.append(req);
}

void SocksHandshake::fail(const QString& reason) {
    m_status = Status::Failed;
    m_failure = reason;
    m_step = Step::Finished;
    m_input.clear();
}

QByteArray SocksHandshake::takeOutgoing() {
    // Clearing after the move makes the buffer empty whatever the moved-from state is.
    QByteArray out = std::move(m_outgoing);
    m_outgoing.clear();
    return out;
}

QByteArray SocksHandshake::takeRemainder() {
    // Before Done, m_input holds handshake bytes, which are never handed out.
    if (m_status != Status::Done) return {};
    QByteArray rest = std::move(m_input);
    m_input.clear();
    return rest;
}

SocksHandshake::Status SocksHandshake::feed(const QByteArray& bytes) {
    // After Done, process() does not run, so the new bytes join the remainder.
    if (m_status == Status::Failed) return m_status;
    m_input.append(bytes);
    if (m_status == Status::Running) process();
    return m_status;
}

void SocksHandshake::process() {
    const auto u = [this](int i) { return static_cast<unsigned char>(m_input.at(i)); };
    // Loops so that one feed can pass several steps when the proxy's replies arrive together.
    while (m_status == Status::Running) {
        switch (m_step) {
            case Step::Socks4Reply:
                // The SOCKS 4 reply is 8 bytes; 90 in the second byte means the request was
                // granted.
                if (m_input.size() < 8) return;
                // A SOCKS 4 reply starts with 0; anything else is not a SOCKS 4 proxy talking.
                if (u(0) != 0) return fail("the proxy does not answer as a SOCKS 4 proxy");
                if (u(1) != 90)
                    return fail(QString("the SOCKS 4 proxy refused the connection (code %1)").arg(u(1)));
                m_input.remove(0, 8);
                m_step = Step::Finished;
                m_status = Status::Done;
                return;
            case Step::Socks5Method: {
                if (m_input.size() < 2) return;
                if (u(0) != 5) return fail("the proxy does not answer as a SOCKS 5 proxy");
                const int method = u(1);
                m_input.remove(0, 2);
                if (method == 0) {
                    sendSocks5Request();
                } else if (method == 2 && !m_proxy.user.trimmed().isEmpty()) {
                    // Each field's length travels in one byte, so both are cut to 255 bytes.
                    const QByteArray user = m_proxy.user.trimmed().toUtf8().left(255);
                    const QByteArray pass = m_proxy.password.toUtf8().left(255);
                    QByteArray auth;
                    auth.append('\x01').append(static_cast<char>(user.size())).append(user);
                    auth.append(static_cast<char>(pass.size())).append(pass);
                    m_step = Step::Socks5Auth;
                    m_outgoing.append(auth);
                } else {
                    return fail("the SOCKS 5 proxy accepts none of our authentication methods");
                }
                continue;
            }
            case Step::Socks5Auth:
                // The first byte is the version of the user name/password
                // exchange; proxies differ in what they put there.
                if (m_input.size() < 2) return;
                // A second byte of 0 means the credentials were accepted.
                if (u(1) != 0) return fail("the SOCKS 5 proxy rejected the user name or password");
                m_input.remove(0, 2);
                sendSocks5Request();
                continue;
            case Step::Socks5Reply: {
                // Five bytes are enough to read the address type and, for a name, its length byte.
                if (m_input.size() < 5) return;
                if (u(0) != 5) return fail("the proxy does not answer as a SOCKS 5 proxy");
                if (u(1) != 0) return fail("the SOCKS 5 proxy could not connect: " + socks5ReplyText(u(1)));
                int length = 0;
                // Length is 4 header bytes, the address and 2 port bytes; a 7-byte name gives 4 +
                // 1 + 7 + 2 = 14.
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
                        return fail("unreadable SOCKS 5 reply");
                }
                // Bytes after the reply stay in m_input as the server's remainder.
                if (m_input.size() < length) return;
                m_input.remove(0, length);
                m_step = Step::Finished;
                m_status = Status::Done;
                return;
            }
            case Step::Finished:
                return;
        }
    }
}

}  // namespace kiv::client
