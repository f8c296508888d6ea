#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;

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

struct ServerEndpoint {
    QString host;
    quint16 port = 7412;
    ProxySettings proxy;
};

// The client's one TCP connection to the server, with the SOCKS handshakes.
//
// Everything is asynchronous on the owner's thread (the GUI thread): open()
// returns at once and later emits exactly one of established() or
// failed(reason). While established, bytes that arrive are announced by
// readyRead() and taken with readAll(); write() queues a whole record.
// closed() is emitted when an established connection ends for any reason
// other than close() (peer closed, reset, write failure).
class Connection : public QObject {
    Q_OBJECT
  public:
    enum class State { Idle, Opening, Established };

    explicit Connection(QObject* parent = nullptr);
    ~Connection() override;

    // Starts connecting to `endpoint` (dropping any previous connection
    // without a closed() signal). connectTimeoutMs bounds the whole opening,
    // handshake included.
    void open(const ServerEndpoint& endpoint, int connectTimeoutMs = 15000);
    // Ends the connection or the attempt; emits nothing.
    void close();
    // Writes one record in one piece. False when not established or when the
    // socket refuses the bytes; the connection is then closed and closed()
    // follows.
    bool write(const QByteArray& bytes);
    // Bytes that arrived and were not taken yet.
    QByteArray readAll();
    bool hasPendingBytes() const;

    State state() const { return m_state; }
    bool isEstablished() const { return m_state == State::Established; }
    // The endpoint of the last open().
    const ServerEndpoint& endpoint() const { return m_endpoint; }

  signals:
    void established();
    void failed(const QString& reason);
    void readyRead();
    void closed();

  private:
    enum class Step { Connect, Resolve, Socks4Reply, Socks5Method, Socks5Auth, Socks5Reply, Done };

    void onConnected();
    void onSocketReadable();
    void onSocketGone();
    void fail(const QString& reason);
    void startHandshake();
    void sendSocks4(const QHostAddress& target);
    void sendSocks5Request();
    void finishHandshake();
    void dropSocket();

    QTcpSocket* m_socket = nullptr;
    QTimer m_timeout;
    ServerEndpoint m_endpoint;
    State m_state = State::Idle;
    Step m_step = Step::Done;
    QByteArray m_handshake;  // reply bytes gathered during the handshake
    QByteArray m_early;      // server bytes that came with the last handshake reply
    int m_lookupId = -1;
};

}  // namespace kiv::client
