#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

#include "client/core/SocksHandshake.h"

class QTcpSocket;

namespace kiv::client {

struct ServerEndpoint {
    QString host;
    quint16 port = 7412;
    ProxySettings proxy;
};

// The client's one TCP connection to the server, through a SOCKS proxy when
// one is set (the exchange itself is SocksHandshake's).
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
    enum class Step { Connect, Resolve, Socks, Done };

    void onConnected();
    void onSocketReadable();
    void onSocketGone();
    void fail(const QString& reason);
    // Looks the server's name up first when the proxy needs an address.
    void startHandshake();
    // Starts the exchange with the proxy for the server at `host`.
    void startSocks(const QString& host);
    // Sends what the exchange has for the proxy, or ends it.
    void advanceSocks();
    void finishHandshake();
    void dropSocket();

    QTcpSocket* m_socket = nullptr;
    QTimer m_timeout;
    ServerEndpoint m_endpoint;
    State m_state = State::Idle;
    Step m_step = Step::Done;
    std::unique_ptr<SocksHandshake> m_socks;  // while Step::Socks
    QByteArray m_early;                       // server bytes that came with the proxy's last reply
    int m_lookupId = -1;
};

}  // namespace kiv::client
