/*
 * Drives a server over a loopback TCP socket for test harnesses. receive() is the only place bytes
 * come in: it reads up to 64 KiB, feeds them to the RecordReader and queues whole records in
 * m_ready. read(), readUntil(), collectUntil() and signIn() take records from that queue. send()
 * also calls receive() while it writes, so it can queue records too. Each waiting call turns its
 * time-out into a steady-clock deadline and passes only the remaining time down. m_peerClosed is
 * set at end of stream, on a receive error or when the reader refuses the bytes, and the socket
 * stays open until close().
 */
#include "LoopbackClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/SessionRecords.h"
#include "common/StringCipher.h"

namespace kiv::fuzz {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped to 0 because poll() with a negative time-out would wait without end; 0 makes it return
// at once.
int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

LoopbackClient::LoopbackClient(std::uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        m_connectError = std::strerror(errno);
        return;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // The fuzzer's timers interrupt system calls: an interrupted connect()
    // goes on by itself, and its outcome is read once the socket is writable.
    int error = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
    // When connect() is interrupted, the code waits up to 3000 ms for the socket to become
    // writable, then reads the real outcome from SO_ERROR.
    if (error == EINTR) {
        pollfd p{m_fd, POLLOUT, 0};
        const auto deadline = Clock::now() + std::chrono::milliseconds(3000);
        int ready;
        // Each retry after an interrupt passes only the time still left, so repeated interrupts
        // cannot stretch the wait.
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
    // TCP_NODELAY sends each small record at once instead of holding it back to merge with later
    // writes.
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

LoopbackClient::~LoopbackClient() { close(); }

void LoopbackClient::close() {
    if (m_fd < 0) return;
    // Closed with a reset, not a FIN: a client that makes thousands of
    // connections a minute would otherwise fill the loopback ports with
    // connections in TIME_WAIT until connect() fails. Every caller has had
    // its answers before it closes, so nothing in flight is lost.
    const linger reset{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(m_fd);
    m_fd = -1;
}

bool LoopbackClient::receive(int timeoutMs) {
    if (m_fd < 0 || m_peerClosed) return false;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;  // an interrupted wait counts as a short one
    std::array<std::uint8_t, 64 * 1024> buf;
    // poll() reported the socket readable, and MSG_DONTWAIT makes sure recv() still cannot block
    // if that turned out not to hold.
    const ssize_t n = ::recv(m_fd, buf.data(), buf.size(), MSG_DONTWAIT);
    // A spurious wake-up still returns true, so callers such as drain() try again.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0) {
        m_peerClosed = true;
        return true;
    }
    // When the reader rejects the stream, the connection is treated as closed. Records it handed
    // out before that stay in the queue.
    if (!m_reader.feed(common::ByteView(buf.data(), static_cast<std::size_t>(n)),
                       [&](common::RawRecord&& r) { m_ready.push_back(std::move(r)); }))
        m_peerClosed = true;
    return true;
}

bool LoopbackClient::send(common::ByteView bytes, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (m_fd < 0 || m_peerClosed) return false;
        // The socket is also watched for input so that, while the server is blocked writing to us,
        // its data gets read; otherwise both send buffers could fill and each side would wait on
        // the other.
        pollfd p{m_fd, POLLIN | POLLOUT, 0};
        const int ready = ::poll(&p, 1, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if (p.revents & POLLIN) receive(0);
        if (p.revents & (POLLERR | POLLHUP)) return false;
        if (!(p.revents & POLLOUT)) continue;
        // MSG_NOSIGNAL turns a write to a broken connection into an EPIPE error instead of a
        // SIGPIPE.
        const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<common::RawRecord> LoopbackClient::read(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Queued records come out before the closed check, so records that arrived before the
        // server closed can still be read.
        if (!m_ready.empty()) {
            common::RawRecord r = std::move(m_ready.front());
            m_ready.pop_front();
            return r;
        }
        if (m_fd < 0 || m_peerClosed) return std::nullopt;
        const int left = millisecondsLeft(deadline);
        if (left <= 0) return std::nullopt;
        receive(left);
    }
}

bool LoopbackClient::readUntil(const common::Bytes& bytes, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Once the deadline has passed, read(0) still returns records that are already queued, so
    // those are compared before the loop ends.
    while (auto r = read(millisecondsLeft(deadline))) {
        if (r->bytes == bytes) return true;
    }
    return false;
}

std::optional<std::deque<common::RawRecord>> LoopbackClient::collectUntil(const common::Bytes& bytes, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::deque<common::RawRecord> before;
    while (auto r = read(millisecondsLeft(deadline))) {
        if (r->bytes == bytes) return before;
        before.push_back(std::move(*r));
    }
    return std::nullopt;
}

void LoopbackClient::drain() {
    // Stops at the first call that finds nothing ready or the connection already closed.
    while (receive(0)) {
    }
    m_ready.clear();
}

void LoopbackClient::shutdownSending() {
    if (m_fd >= 0) ::shutdown(m_fd, SHUT_WR);
}

bool LoopbackClient::waitClosed(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_peerClosed && m_fd >= 0) {
        // Records are thrown away on every pass, so the queue does not grow while waiting for the
        // close.
        m_ready.clear();
        const int left = millisecondsLeft(deadline);
        if (left <= 0) break;
        receive(left);
    }
    m_ready.clear();
    return m_peerClosed;
}

bool LoopbackClient::signIn(const std::string& name, const std::string& password, std::uint8_t directoryFlag) {
    static const common::StringCipher cipher;
    if (!send(common::LoginRecord{name, cipher.encrypt(password), directoryFlag}.encode())) return false;
    // Every record resets the 3000 ms wait. Records other than the two answers are read and
    // dropped.
    while (auto r = read(3000)) {
        if (r->word() == "suclog") return true;
        if (r->word() == "faillog") return false;
    }
    return false;
}

}  // namespace kiv::fuzz
