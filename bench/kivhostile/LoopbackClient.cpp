/*
 * Bench client over one loopback TCP socket. Writes use single non-blocking send calls with poll
 * waits bounded by a deadline; reads fill a local buffer that a client-side RecordReader cuts into
 * whole records. m_ended is set by whichever path sees the peer close, a socket error or a
 * protocol error, and later sends and reads then stop at once. signIn() builds on sendLogin() and
 * read(), waiting for "suclog" or "faillog".
 */
#include "bench/kivhostile/LoopbackClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/SessionRecords.h"
#include "common/StringCipher.h"
#include "tests/support/Loopback.h"
#include "tests/support/ProcessFigures.h"

namespace kiv::bench {

namespace {

// Milliseconds left until `deadlineNs`, at least 0.
int msLeft(std::int64_t deadlineNs) {
    // Integer division rounds down: 1.9 ms left gives 1, 0.5 ms gives 0, which callers treat as
    // time run out.
    const std::int64_t left = (deadlineNs - test::nowNs()) / 1000000;
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

LoopbackClient::LoopbackClient(std::uint16_t port) : m_fd(test::connectToLoopback(port)) {}

LoopbackClient::~LoopbackClient() {
    close();
}

void LoopbackClient::close() {
    if (m_fd >= 0) ::close(m_fd);
    // Setting -1 makes close() repeatable, so the destructor after an explicit close() does
    // nothing.
    m_fd = -1;
}

std::uint16_t LoopbackClient::localPort() const {
    if (m_fd < 0) return 0;
    sockaddr_in self{};
    socklen_t len = sizeof self;
    // 0 also when getsockname fails; the port comes back in network byte order and is converted.
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&self), &len) != 0) return 0;
    return ntohs(self.sin_port);
}

bool LoopbackClient::sendAll(common::ByteView bytes, int timeoutMs) {
    const std::int64_t deadline = test::nowNs() + std::int64_t{timeoutMs} * 1000000;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // sendSome() gives 0 when the socket buffer is full; the loop then waits for POLLOUT
        // instead of spinning.
        const long n = sendSome(bytes.subspan(done));
        if (n < 0) return false;
        done += static_cast<std::size_t>(n);
        if (done == bytes.size()) break;
        const int left = msLeft(deadline);
        // E.g. with the default 30000 this fails once the server has taken no bytes for 30 s.
        if (left == 0) return false;
        pollfd p{m_fd, POLLOUT, 0};
        ::poll(&p, 1, left);
    }
    return true;
}

long LoopbackClient::sendSome(common::ByteView bytes) {
    if (m_fd < 0 || m_ended) return -1;
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; MSG_DONTWAIT makes this one call
    // non-blocking on a blocking socket.
    const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    // Passing conditions count as 0 bytes written; any other error ends the connection.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    m_ended = true;
    return -1;
}

std::optional<common::RawRecord> LoopbackClient::read(int timeoutMs) {
    const std::int64_t deadline = test::nowNs() + std::int64_t{timeoutMs} * 1000000;
    for (;;) {
        // Bytes left from an earlier recv are cut first, so several records from one read come out
        // over consecutive calls without waiting.
        if (m_bufferPos < m_buffer.size()) {
            common::ByteView in(m_buffer.data() + m_bufferPos, m_buffer.size() - m_bufferPos);
            common::RawRecord record;
            const auto status = m_reader.read(in, record);
            // The reader advances `in` past what it consumed; the new position follows from the
            // bytes it left.
            m_bufferPos = m_buffer.size() - in.size();
            if (status == common::RecordReader::Status::Record) return record;
            if (status == common::RecordReader::Status::Error) {
                m_ended = true;
                return std::nullopt;
            }
        }
        if (m_fd < 0 || m_ended) return std::nullopt;
        pollfd p{m_fd, POLLIN, 0};
        // A time-out or interrupted poll loops again and returns only once the deadline has
        // passed.
        if (::poll(&p, 1, msLeft(deadline)) <= 0) {
            if (msLeft(deadline) == 0) return std::nullopt;
            continue;
        }
        // Sized to 256 KiB for the recv, then cut back to the bytes received, 0 on an error.
        m_buffer.resize(256 * 1024);
        const ssize_t n = ::recv(m_fd, m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
        m_buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        m_bufferPos = 0;
        // n == 0 is an orderly close by the server.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) m_ended = true;
    }
}

std::size_t LoopbackClient::discardAvailable() {
    if (m_fd < 0 || m_ended) return 0;
    // thread_local gives each thread its own 256 KiB sink, off the stack.
    static thread_local std::uint8_t sink[256 * 1024];
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::recv(m_fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            continue;
        }
        // Returns when nothing more is waiting; a zero read or a hard error also ends the
        // connection.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) m_ended = true;
        return total;
    }
}

bool LoopbackClient::sendLogin(const std::string& name, const std::string& password,
                               std::uint8_t directoryFlag) {
    // One cipher object serves every call.
    static const common::StringCipher cipher;
    return sendAll(common::LoginRecord{name, cipher.encrypt(password), directoryFlag}.encode());
}

bool LoopbackClient::signIn(const std::string& name, const std::string& password, int timeoutMs,
                            std::string* failure, std::uint8_t directoryFlag) {
    // One deadline covers the send and every read, so other records arriving before the answer use
    // up the same timeoutMs.
    const std::int64_t deadline = test::nowNs() + std::int64_t{timeoutMs} * 1000000;
    if (!sendLogin(name, password, directoryFlag)) {
        if (failure) *failure = "could not send \"login\"";
        return false;
    }
    for (;;) {
        auto r = read(msLeft(deadline));
        if (!r) {
            if (failure) *failure = m_ended ? "connection closed before \"suclog\"" : "no \"suclog\" in time";
            return false;
        }
        // Any other record is skipped and reading goes on.
        if (r->word() == "suclog") return true;
        if (r->word() == "faillog") {
            if (failure) {
                // A faillog body that cannot be decoded gives the reason "?".
                auto fail = common::FailLogRecord::decode(r->bytes);
                *failure = "\"faillog\": " + (fail ? fail->reason : std::string("?"));
            }
            return false;
        }
    }
}

}  // namespace kiv::bench
