/*
 * Opens a TCP connection to the server, either directly or through a SOCKS proxy, and reports the
 * outcome once: established, failed, or later closed. m_state moves from Idle through Opening to
 * Established. m_step follows the sub-steps Connect, Resolve, Socks and Done, so late callbacks
 * can tell they are stale. dropSocket is the shared teardown; callers set m_state themselves.
 * Bytes that arrive together with the SOCKS reply wait in m_early, and readAll hands them out
 * first.
 */
#include "client/core/Connection.h"

#include <QHostInfo>
#include <QTcpSocket>

namespace kiv::client {

Connection::Connection(QObject* parent) : QObject(parent) {
    m_timeout.setSingleShot(true);
    // fail acts only while Opening, so a timeout after success does nothing.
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
        // Disconnected first, so the socket's signals during abort never reach onSocketGone.
        m_socket->disconnect(this);
        m_socket->abort();
        // deleteLater, because this may run inside one of the socket's own slots.
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_socks.reset();
    m_early.clear();
    // Done makes a late lookup callback return without acting.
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
    // Through a proxy, the socket goes to the proxy and the SOCKS request carries the server's
    // host and port.
    m_socket->connectToHost(viaProxy ? endpoint.proxy.host : endpoint.host,
                            viaProxy ? endpoint.proxy.port : endpoint.port);
}

void Connection::close() {
    dropSocket();
    m_state = State::Idle;
}

void Connection::fail(const QString& reason) {
    // Reports once and only during opening; a loss after success goes through closed.
    if (m_state != State::Opening) return;
    dropSocket();
    m_state = State::Idle;
    emit failed(reason);
}

void Connection::onSocketGone() {
    // disconnected and errorOccurred both land here; the first one tears down and clears m_socket,
    // so the second one returns here.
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
    // With a host the exchange can send as it is, SOCKS starts at once.
    if (!SocksHandshake::needsAddressLookup(m_endpoint.proxy, m_endpoint.host)) {
        startSocks(m_endpoint.host);
        return;
    }
    // SOCKS 4 carries an IPv4 address: the client resolves the name itself.
    m_step = Step::Resolve;
    m_lookupId = QHostInfo::lookupHost(m_endpoint.host, this, [this](const QHostInfo& info) {
        // The finished lookup no longer needs aborting.
        m_lookupId = -1;
        if (m_step != Step::Resolve) return;
        // The first IPv4 address wins.
        for (const QHostAddress& a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                startSocks(a.toString());
                return;
            }
        }
        startSocks(m_endpoint.host);  // the exchange refuses the name it cannot send
    });
}

void Connection::startSocks(const QString& host) {
    m_step = Step::Socks;
    m_socks = std::make_unique<SocksHandshake>(m_endpoint.proxy, host, m_endpoint.port);
    advanceSocks();
}

void Connection::advanceSocks() {
    switch (m_socks->status()) {
        case SocksHandshake::Status::Running: {
            const QByteArray out = m_socks->takeOutgoing();
            // The handshake's next request goes out; its answer arrives through onSocketReadable.
            if (!out.isEmpty()) m_socket->write(out);
            return;
        }
        case SocksHandshake::Status::Done:
            // Bytes after the proxy's reply already belong to the server stream.
            m_early = m_socks->takeRemainder();
            finishHandshake();
            return;
        case SocksHandshake::Status::Failed: {
            const QString reason = m_socks->failure();  // fail() ends the exchange
            fail(reason);
            return;
        }
    }
}

void Connection::onSocketReadable() {
    if (m_state == State::Established) {
        emit readyRead();
        return;
    }
    // Before the exchange starts, bytes wait in the socket for it.
    if (m_state != State::Opening || !m_socket || !m_socks) return;
    m_socks->feed(m_socket->readAll());
    advanceSocks();
}

void Connection::finishHandshake() {
    m_timeout.stop();
    m_socks.reset();
    m_step = Step::Done;
    m_state = State::Established;
    // A slot may close the connection here, hence the state check below.
    emit established();
    // Bytes that came with the SOCKS reply get no socket signal of their own, so readyRead is
    // emitted for them.
    if (m_state == State::Established && hasPendingBytes()) emit readyRead();
}

bool Connection::write(const QByteArray& bytes) {
    if (m_state != State::Established || !m_socket) return false;
    // A short write counts as failure and closes the connection.
    if (m_socket->write(bytes) == bytes.size()) return true;
    dropSocket();
    m_state = State::Idle;
    // Queued, so the caller gets false before the closed handlers run.
    QMetaObject::invokeMethod(this, &Connection::closed, Qt::QueuedConnection);
    return false;
}

QByteArray Connection::readAll() {
    // The held-back bytes come first, keeping the stream in order.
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
