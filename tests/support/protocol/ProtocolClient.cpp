#include "ProtocolClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "WireRecords.h"

namespace kiv::test {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineIn(int timeoutMs) { return Clock::now() + std::chrono::milliseconds(timeoutMs); }

int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Where received bytes land before the reader cuts them; one per thread, so
// that a reading and a writing thread never share it.
common::MutableByteView receiveBuffer() {
    static thread_local std::uint8_t buffer[256 * 1024];
    return common::MutableByteView(buffer, sizeof buffer);
}

}  // namespace

ProtocolClient::ProtocolClient(std::uint16_t port, int receiveBuffer, const std::string& localAddress)
    : ProtocolClient(port, Options{receiveBuffer, localAddress}) {}

ProtocolClient::ProtocolClient(std::uint16_t port, Options options) : m_options(std::move(options)) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        m_connectError = std::strerror(errno);
        return;
    }
    if (m_options.receiveBuffer > 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &m_options.receiveBuffer, sizeof m_options.receiveBuffer);
    if (!m_options.localAddress.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, m_options.localAddress.c_str(), &local.sin_addr) != 1) {
            m_connectError = "not an IPv4 address: " + m_options.localAddress;
            close();
            return;
        }
        if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            m_connectError = std::string("cannot bind to ") + m_options.localAddress + ": " + std::strerror(errno);
            close();
            return;
        }
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(port);
    // An interrupted connect() goes on by itself; its outcome is read once
    // the socket is writable.
    int error = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0 ? 0 : errno;
    if (error == EINTR) {
        pollfd p{m_fd, POLLOUT, 0};
        const auto deadline = deadlineIn(3000);
        int ready;
        while ((ready = ::poll(&p, 1, millisecondsLeft(deadline))) < 0 && errno == EINTR) {
        }
        socklen_t size = sizeof error;
        if (ready <= 0) error = ETIMEDOUT;
        else ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size);
    }
    if (error != 0) {
        m_connectError = std::strerror(error);
        close();
        return;
    }
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

ProtocolClient::~ProtocolClient() { close(); }

void ProtocolClient::close() {
    if (m_fd < 0) return;
    if (m_options.resetOnClose) {
        const linger reset{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    ::close(m_fd);
    m_fd = -1;
}

void ProtocolClient::shutdownSending() {
    if (m_fd >= 0) ::shutdown(m_fd, SHUT_WR);
}

std::uint16_t ProtocolClient::localPort() const {
    if (m_fd < 0) return 0;
    sockaddr_in self{};
    socklen_t len = sizeof self;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&self), &len) != 0) return 0;
    return ntohs(self.sin_port);
}

bool ProtocolClient::receive(int timeoutMs) {
    if (m_fd < 0 || m_peerClosed) return false;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;  // an interrupted wait counts as a short one
    const common::MutableByteView buffer = receiveBuffer();
    const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0 && transient(errno)) return true;
    if (n <= 0) {
        m_peerClosed = true;
        return true;
    }
    if (!m_reader.feed(common::ByteView(buffer.data(), static_cast<std::size_t>(n)),
                       [&](common::RawRecord&& r) { m_ready.push_back(std::move(r)); }))
        m_peerClosed = true;
    return true;
}

bool ProtocolClient::send(common::ByteView bytes) { return send(bytes, m_options.sendTimeoutMs); }

bool ProtocolClient::send(common::ByteView bytes, int timeoutMs) {
    const auto deadline = deadlineIn(timeoutMs);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const long n = sendSome(bytes.subspan(done));
        if (n < 0) return false;
        done += static_cast<std::size_t>(n);
        if (done == bytes.size()) break;
        pollfd p{m_fd, static_cast<short>(m_options.readWhileSending ? POLLIN | POLLOUT : POLLOUT), 0};
        const int ready = ::poll(&p, 1, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if (p.revents & POLLIN) receive(0);
        if (p.revents & POLLERR) return false;
    }
    return true;
}

long ProtocolClient::sendSome(common::ByteView bytes) {
    if (m_fd < 0 || m_peerClosed) return -1;
    const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (transient(errno)) return 0;
    m_peerClosed = true;
    return -1;
}

std::optional<common::RawRecord> ProtocolClient::read(int timeoutMs) {
    const auto deadline = deadlineIn(timeoutMs);
    for (;;) {
        if (!m_ready.empty()) {
            common::RawRecord r = std::move(m_ready.front());
            m_ready.pop_front();
            return r;
        }
        if (m_fd < 0 || m_peerClosed) return std::nullopt;
        const int left = millisecondsLeft(deadline);
        // Out of time: what has arrived is still taken, so that read(0)
        // returns a record that is waiting instead of nothing.
        if (left <= 0) return receive(0) && !m_ready.empty() ? read(0) : std::nullopt;
        receive(left);
    }
}

std::optional<common::RawRecord> ProtocolClient::readWord(const std::string& word, int timeoutMs) {
    const auto deadline = deadlineIn(timeoutMs);
    while (auto r = read(millisecondsLeft(deadline))) {
        if (r->word() == word) return r;
    }
    return std::nullopt;
}

bool ProtocolClient::readUntil(const common::Bytes& bytes, int timeoutMs) {
    const auto deadline = deadlineIn(timeoutMs);
    while (auto r = read(millisecondsLeft(deadline))) {
        if (r->bytes == bytes) return true;
    }
    return false;
}

std::optional<std::deque<common::RawRecord>> ProtocolClient::collectUntil(const common::Bytes& bytes, int timeoutMs) {
    const auto deadline = deadlineIn(timeoutMs);
    std::deque<common::RawRecord> before;
    while (auto r = read(millisecondsLeft(deadline))) {
        if (r->bytes == bytes) return before;
        before.push_back(std::move(*r));
    }
    return std::nullopt;
}

bool ProtocolClient::quiet(int timeoutMs) { return !read(timeoutMs).has_value(); }

void ProtocolClient::drain() {
    while (receive(0)) {
    }
    m_ready.clear();
}

std::size_t ProtocolClient::discardAvailable() {
    if (m_fd < 0 || m_peerClosed) return 0;
    const common::MutableByteView sink = receiveBuffer();
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::recv(m_fd, sink.data(), sink.size(), MSG_DONTWAIT);
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0 || !transient(errno)) m_peerClosed = true;
        return total;
    }
}

bool ProtocolClient::waitClosed(int timeoutMs) {
    const auto deadline = deadlineIn(timeoutMs);
    while (!m_peerClosed && m_fd >= 0) {
        m_ready.clear();
        const int left = millisecondsLeft(deadline);
        if (left <= 0) break;
        receive(left);
    }
    m_ready.clear();
    return m_peerClosed;
}

bool ProtocolClient::sendLogin(const std::string& name, const std::string& password, std::uint8_t directoryFlag) {
    return send(encryptedLogin(name, password, directoryFlag));
}

std::optional<common::SucLogRecord> ProtocolClient::signIn(const std::string& name, const std::string& password,
                                                           std::uint8_t directoryFlag, int timeoutMs) {
    lastFailLog.clear();
    m_signInError.clear();
    const auto deadline = deadlineIn(timeoutMs);
    if (!sendLogin(name, password, directoryFlag)) {
        m_signInError = "could not send \"login\"";
        return std::nullopt;
    }
    for (;;) {
        auto r = read(millisecondsLeft(deadline));
        if (!r) {
            m_signInError = m_peerClosed ? "connection closed before \"suclog\"" : "no \"suclog\" in time";
            return std::nullopt;
        }
        if (r->word() == "suclog") {
            auto suc = common::SucLogRecord::decode(r->bytes);
            if (!suc) m_signInError = "a \"suclog\" that cannot be read";
            return suc;
        }
        if (r->word() == "faillog") {
            const auto fail = common::FailLogRecord::decode(r->bytes);
            lastFailLog = fail ? fail->reason : "?";
            m_signInError = "\"faillog\": " + lastFailLog;
            return std::nullopt;
        }
    }
}

}  // namespace kiv::test
