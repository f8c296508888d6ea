/*
 * Picks loopback ports for test servers and opens TCP connections to 127.0.0.1. freeTcpPort uses
 * bindable to try random ports with short-lived binds. canConnect and connectToLoopback both
 * connect through the loopback helper, which fills in the address in network byte order.
 */
#include "Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>

namespace kiv::test {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

}  // namespace

namespace {

bool bindable(int type, std::uint16_t port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a = loopback(port);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::uint16_t freeTcpPort() {
    // A port below the kernel's ephemeral range (32768 and up here), free
    // for TCP and UDP alike: ports the kernel hands out on its own (to the
    // many client connections of tests running side by side) never take it
    // between this pick and the program's bind.
    static std::atomic<unsigned> counter{0};
    // Mixing in the pid and a per-process counter keeps parallel test processes and repeated calls
    // from drawing the same sequence.
    std::mt19937 pick(std::random_device{}() ^ (static_cast<unsigned>(::getpid()) << 12) ^ counter++);
    for (int attempt = 0; attempt < 500; ++attempt) {
        // Gives ports 20000 to 31999; for example, a draw of 12005 gives 20005.
        const auto port = static_cast<std::uint16_t>(20000 + pick() % 12000);
        if (bindable(SOCK_STREAM, port) && bindable(SOCK_DGRAM, port)) return port;
    }
    // After 500 misses it binds port 0 and takes the port the kernel chose; that port is checked
    // for TCP only.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool canConnect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

int connectToLoopback(std::uint16_t port, const LoopbackOptions& options) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Set before connect, so the handshake already sees the reduced buffer.
    if (options.receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer);
    // Binding to the given address with port 0 makes the connection come from that address, with a
    // kernel-chosen port; a failed bind closes the socket and returns -1.
    if (!options.localAddress.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, options.localAddress.c_str(), &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    const sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    if (options.noDelay) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

}  // namespace kiv::test
