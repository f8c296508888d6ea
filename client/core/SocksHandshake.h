#pragma once

#include <QByteArray>
#include <QString>

namespace kiv::client {

// How the TCP connection reaches the server: directly or through a SOCKS
// proxy (versions 4, 4A and 5; version 5 with optional user name/password).
struct ProxySettings {
    enum class Version { Socks4, Socks4A, Socks5 };
    bool use = false;
    QString host;
    quint16 port = 0;
    Version version = Version::Socks5;
    QString user;      // empty: no authentication
    QString password;  // with `user` only
};

// The client's side of the exchange with a SOCKS proxy, from the first
// bytes sent to the proxy's last reply, after which the proxy relays the
// stream to the server.
//
// Holds no socket and needs no event loop: the owner sends what
// takeOutgoing() hands out and feeds in what the proxy sends, cut into
// pieces of any size. Once the status is Done, the bytes that came behind
// the proxy's last reply are the server's and wait in takeRemainder();
// once it is Failed, failure() says why. Not thread-safe; one exchange per
// object.
class SocksHandshake {
  public:
    enum class Status { Running, Done, Failed };

    // Whether `host` must be looked up by the client and handed in as an
    // IPv4 address: SOCKS 4 carries no host names.
    static bool needsAddressLookup(const ProxySettings& proxy, const QString& host);

    // Asks `proxy` (its version and credentials are used) to connect to
    // `host`:`port`. The first message is ready at once. For SOCKS 4,
    // `host` must be an IPv4 address: a name fails at once.
    SocksHandshake(const ProxySettings& proxy, const QString& host, quint16 port);

    // The bytes to send to the proxy now; each byte is handed out once.
    // After a failure nothing more needs to be sent.
    QByteArray takeOutgoing();
    // Takes bytes from the proxy and returns the status after them. After
    // Done, further bytes join the remainder; after Failed they are ignored.
    Status feed(const QByteArray& bytes);

    Status status() const { return m_status; }
    // Why the exchange failed; empty unless the status is Failed.
    const QString& failure() const { return m_failure; }
    // The server's bytes that came behind the proxy's last reply (Done only).
    QByteArray takeRemainder();

  private:
    enum class Step { Socks4Reply, Socks5Method, Socks5Auth, Socks5Reply, Finished };

    void sendSocks4(const QByteArray& address);
    void sendSocks5Request();
    void fail(const QString& reason);
    // Reads as much of m_input as the current step can use.
    void process();

    ProxySettings m_proxy;
    QString m_host;
    quint16 m_port;
    Step m_step = Step::Finished;
    Status m_status = Status::Running;
    QString m_failure;
    QByteArray m_outgoing;
    QByteArray m_input;  // received and not read yet; after Done, the remainder
};

}  // namespace kiv::client
