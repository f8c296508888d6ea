// Sign-in through SOCKS proxies: a real dante server for SOCKS 4 and 5,
// and a small SOCKS 4A proxy of our own (dante does not serve 4A).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSignalSpy>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "ClientTestSupport.h"
#include "DanteProcess.h"

namespace kiv::client {
namespace {

using test::Dante;
using test::ensureProxyAccount;
using test::kProxyUser;
using test::kProxyPassword;

using test::waitFor;

// A SOCKS 4A proxy for one connection at a time: reads the request,
// resolves the host name itself, connects and relays until either side closes.
class Socks4aProxy {
  public:
    Socks4aProxy() {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        ::listen(m_listen, 4);
        m_thread = std::thread([this] { run(); });
    }
    ~Socks4aProxy() {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    quint16 port() const { return m_port; }
    std::string lastHost() const {
        std::lock_guard lock(m_mutex);
        return m_host;
    }

  private:
    static bool readByte(int fd, char* c) { return ::recv(fd, c, 1, MSG_WAITALL) == 1; }
    static bool readString(int fd, std::string* s) {
        char c;
        while (readByte(fd, &c)) {
            if (c == 0) return true;
            *s += c;
        }
        return false;
    }
    void run() {
        while (!m_stop) {
            const int client = ::accept(m_listen, nullptr, nullptr);
            if (client < 0) return;
            serve(client);
            ::close(client);
        }
    }
    void serve(int client) {
        unsigned char head[8];
        if (::recv(client, head, 8, MSG_WAITALL) != 8 || head[0] != 4 || head[1] != 1) return;
        std::string user, host;
        if (!readString(client, &user)) return;
        const bool named = head[4] == 0 && head[5] == 0 && head[6] == 0 && head[7] != 0;
        sockaddr_in target{};
        target.sin_family = AF_INET;
        std::memcpy(&target.sin_port, head + 2, 2);
        if (named) {
            if (!readString(client, &host)) return;
            {
                std::lock_guard lock(m_mutex);
                m_host = host;
            }
            addrinfo hints{}, *res = nullptr;
            hints.ai_family = AF_INET;
            if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return;
            target.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
            ::freeaddrinfo(res);
        } else {
            std::memcpy(&target.sin_addr, head + 4, 4);
        }
        unsigned char reply[8] = {0, 91, 0, 0, 0, 0, 0, 0};
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        const bool connected =
            (target.sin_addr.s_addr & htonl(0xFF000000)) == htonl(0x7F000000) &&  // loopback only
            ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
        if (connected) reply[1] = 90;
        ::send(client, reply, 8, MSG_NOSIGNAL);
        if (connected) relay(client, server);
        ::close(server);
    }
    void relay(int a, int b) {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        char buf[4096];
        while (!m_stop) {
            if (::poll(fds, 2, 200) < 0) return;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                if (n <= 0 || ::send(fds[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
            }
        }
    }

    int m_listen = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::string m_host;  // guarded by m_mutex
};

class SocksTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(c.core->create());
    }
    // Signs in as alice through the proxy; true when signed in.
    bool signInVia(const QString& host, ProxySettings proxy) {
        proxy.use = true;
        proxy.host = "127.0.0.1";
        QSignalSpy failed(&c.core->events(), &ClientEvents::connectFailed);
        c.core->session().signIn("alice", "alice1", ServerEndpoint{host, server.port(), proxy});
        waitFor([&] { return c.core->state().signedIn || !failed.isEmpty(); });
        return c.core->state().signedIn;
    }
    test::DemoServer server;
    test::TestClient c;
};

TEST_F(SocksTest, DanteSocks4AndSocks5WithoutAuthentication) {
    Dante dante(false);
    ASSERT_TRUE(dante.waitReady()) << "danted did not start";
    struct Case {
        ProxySettings::Version version;
        const char* host;
    } cases[] = {{ProxySettings::Version::Socks4, "127.0.0.1"},
                 {ProxySettings::Version::Socks4, "localhost"},  // resolved by the client
                 {ProxySettings::Version::Socks5, "127.0.0.1"},
                 {ProxySettings::Version::Socks5, "localhost"}};  // resolved by the proxy
    for (const Case& k : cases) {
        ProxySettings p;
        p.port = dante.port();
        p.version = k.version;
        EXPECT_TRUE(signInVia(k.host, p)) << static_cast<int>(k.version) << " " << k.host;
        EXPECT_TRUE(c.core->state().useProxy);
        c.core->session().stopConnection();
    }
}

TEST_F(SocksTest, DanteSocks5WithUserNameAndPassword) {
    ASSERT_TRUE(ensureProxyAccount()) << "cannot create the proxy's system account";
    Dante dante(true);
    ASSERT_TRUE(dante.waitReady()) << "danted did not start";
    ProxySettings p;
    p.port = dante.port();
    p.version = ProxySettings::Version::Socks5;
    p.user = kProxyUser;
    p.password = kProxyPassword;
    EXPECT_TRUE(signInVia("127.0.0.1", p));
    c.core->session().stopConnection();

    // A wrong password: the connection fails and the dialog's side is told.
    QSignalSpy failed(&c.core->events(), &ClientEvents::connectFailed);
    p.password = "wrong";
    EXPECT_FALSE(signInVia("127.0.0.1", p));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0].at(0).toString().contains("user name or password"));
    // No user name with a proxy that insists on one.
    failed.clear();
    p.user.clear();
    EXPECT_FALSE(signInVia("127.0.0.1", p));
    EXPECT_EQ(failed.size(), 1);
}

TEST_F(SocksTest, OwnSocks4aProxyReceivesTheHostName) {
    Socks4aProxy proxy;
    ProxySettings p;
    p.port = proxy.port();
    p.version = ProxySettings::Version::Socks4A;
    EXPECT_TRUE(signInVia("localhost", p));
    EXPECT_EQ(proxy.lastHost(), "localhost");
    c.core->session().stopConnection();
}

}  // namespace
}  // namespace kiv::client
