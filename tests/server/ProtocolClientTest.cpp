// The tests' protocol client against a bare loopback listener: a record that
// has arrived is taken without waiting, a partial one is kept for later.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/SessionRecords.h"
#include "ProtocolClient.h"
#include "Wait.h"

using namespace kiv::common;
using kiv::test::ProtocolClient;

namespace {

// A listening socket on 127.0.0.1 and the one connection it accepts.
struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int peer = -1;
    std::uint16_t port = 0;
    Listener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~Listener() {
        if (peer >= 0) ::close(peer);
        ::close(fd);
    }
    bool accept() { return (peer = ::accept(fd, nullptr, nullptr)) >= 0; }
    bool write(const Bytes& b) { return ::send(peer, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size()); }
};

// Bytes waiting in the client's socket.
int waiting(const ProtocolClient& c) {
    int n = 0;
    return ::ioctl(c.fd(), FIONREAD, &n) == 0 ? n : -1;
}

TEST(ProtocolClientTest, ReadWithoutWaitingTakesWhatHasArrivedAndKeepsAPartialRecord) {
    Listener server;
    ASSERT_NE(server.port, 0);
    ProtocolClient client(server.port);
    ASSERT_TRUE(client.connected()) << client.connectError();
    ASSERT_TRUE(server.accept());

    const Bytes first = StatusRecord{"alice", "Online"}.encode();
    const Bytes status = StatusRecord{"bob", "Busy"}.encode();
    Bytes both = first;
    both.insert(both.end(), status.begin(), status.begin() + 20);  // the header and a little of the body
    ASSERT_TRUE(server.write(both));
    ASSERT_TRUE(kiv::test::waitUntil([&] { return waiting(client) == static_cast<int>(both.size()); }));
    auto whole = client.read(0);
    ASSERT_TRUE(whole) << "a whole record had arrived";
    EXPECT_EQ(whole->bytes, first);
    EXPECT_FALSE(client.read(0)) << "the rest of \"status\" has not arrived";

    ASSERT_TRUE(server.write(Bytes(status.begin() + 20, status.end())));
    auto rest = client.read(5000);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->bytes, status);
    EXPECT_FALSE(client.peerClosed());

    ::close(server.peer);
    server.peer = -1;
    EXPECT_TRUE(client.waitClosed(5000));
}

}  // namespace
