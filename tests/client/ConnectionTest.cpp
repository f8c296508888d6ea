// The connection driving a SOCKS 5 exchange with a scripted proxy on
// loopback: the server's first bytes behind the reply reach the reader, and
// a proxy that answers badly or goes away ends the attempt.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "ClientTestSupport.h"
#include "client/core/Connection.h"

namespace kiv::client {
namespace {

// Accepts one connection, answers the greeting with "no authentication",
// and the connect request with `reply`; closes afterwards when asked to.
class ScriptedProxy {
  public:
    ScriptedProxy(QByteArray reply, bool closeAfter) : m_reply(std::move(reply)), m_closeAfter(closeAfter) {
        m_listener.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_listener, &QTcpServer::newConnection, [this] {
            QTcpSocket* s = m_listener.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
                m_received += s->readAll();
                if (m_received.size() == 3) s->write(QByteArray::fromHex("0500"));
                if (m_received.size() == 3 + 10) {
                    s->write(m_reply);
                    if (m_closeAfter) s->disconnectFromHost();
                    m_peer = s;
                }
            });
        });
    }
    quint16 port() const { return m_listener.serverPort(); }
    QTcpSocket* peer() const { return m_peer; }

  private:
    QTcpServer m_listener;
    QByteArray m_reply;
    bool m_closeAfter;
    QByteArray m_received;
    QTcpSocket* m_peer = nullptr;
};

TEST(ConnectionTest, ProxyRepliesEndTheOpeningAsTheySay) {
    const QByteArray ok = QByteArray::fromHex("050000017f0000019c40");
    struct {
        const char* name;
        QByteArray reply;
        bool closeAfter;
        bool established;
        QString reason;  // a part of it; empty: the socket's own words
    } const table[] = {
        {"reply with the server's first bytes", ok + "early", false, true, ""},
        {"refused", QByteArray::fromHex("050500017f0000019c40"), false, false, "connection refused"},
        {"reply cut, then closed", ok.left(6), true, false, ""},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.name);
        ScriptedProxy proxy(t.reply, t.closeAfter);
        Connection c;
        QSignalSpy established(&c, &Connection::established);
        QSignalSpy failed(&c, &Connection::failed);
        ServerEndpoint endpoint;
        endpoint.host = "127.0.0.1";
        endpoint.port = 7412;  // only the proxy is ever reached
        endpoint.proxy.use = true;
        endpoint.proxy.host = "127.0.0.1";
        endpoint.proxy.port = proxy.port();
        c.open(endpoint, 5000);
        ASSERT_TRUE(test::waitFor([&] { return !established.isEmpty() || !failed.isEmpty(); }));
        test::spin(50);
        EXPECT_EQ(established.size(), t.established ? 1 : 0);
        EXPECT_EQ(failed.size(), t.established ? 0 : 1);
        if (!t.established) {
            EXPECT_EQ(c.state(), Connection::State::Idle);
            const QString reason = failed.at(0).at(0).toString();
            EXPECT_FALSE(reason.isEmpty());
            EXPECT_TRUE(reason.contains(t.reason)) << reason.toStdString();
            continue;
        }
        // The bytes that came with the reply come first, then the later ones.
        QByteArray read = c.readAll();
        proxy.peer()->write("late");
        ASSERT_TRUE(test::waitFor([&] {
            read += c.readAll();
            return read.size() >= 9;
        }));
        EXPECT_EQ(read, "earlylate");
    }
}

}  // namespace
}  // namespace kiv::client
