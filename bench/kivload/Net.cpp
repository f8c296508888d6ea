/*
 * Asio connection pieces for the load generator. FrameCutter::recordSize() works out from the
 * command table how long the record at the front of a buffer is, and feed() uses it to hand out
 * records as views, keeping only an unfinished tail. Conn reads on readiness into one static
 * buffer, passes the bytes through its FrameCutter to the record handler, and writes one batch at
 * a time: send() appends to m_pending and flush() swaps it into m_writing for a single
 * async_write. Each async handler captures shared_from_this(), so a Conn must be owned by a
 * shared_ptr and stays alive while an operation is pending.
 */
#include "bench/kivload/Net.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <array>

namespace kiv::bench {

std::int64_t FrameCutter::recordSize(common::ByteView bytes, const common::CommandInfo*& info) {
    // Not yet a full header: more bytes are needed.
    if (bytes.size() < common::kHeaderSize) return 0;
    info = common::findCommand(bytes.first(common::kCommandFieldSize));
    // Words the client does not read over TCP count as header-only records; only Alive keeps its
    // info, every other such word gets nullptr.
    if (!info || !info->overTcp || !info->clientReadsTcp) {
        info = info && info->id == common::Command::Alive ? info : nullptr;
        return static_cast<std::int64_t>(common::kHeaderSize);
    }
    // The header's length field must equal the command's fixed body size; any other value is a
    // protocol error.
    if (common::getI32(bytes, common::kCommandFieldSize) != info->fixedBodySize) return -1;
    const std::size_t fixed = common::kHeaderSize + static_cast<std::size_t>(info->fixedBodySize);
    if (bytes.size() < fixed) return 0;
    const common::ByteView body = bytes.subspan(common::kHeaderSize);
    std::int64_t total = static_cast<std::int64_t>(fixed);
    // Each tail's length sits at a fixed body offset as u16 or i32 and adds to the total; e.g. a
    // fixed body of 8 with tails of 5 and 0 gives header + 13.
    for (std::size_t i = 0; i < info->tailCount; ++i) {
        const common::TailField& t = info->tails[i];
        const std::int64_t len = t.kind == common::TailLength::U16 ? common::getU16(body, t.offset)
                                                                   : std::int64_t{common::getI32(body, t.offset)};
        if (len < 0) return -1;
        total += len;
    }
    // 0 until every tail byte has arrived.
    return static_cast<std::int64_t>(bytes.size()) >= total ? total : 0;
}

void Conn::connect(const asio::ip::tcp::endpoint& ep, std::function<void(const asio::error_code&)> done) {
    // Capturing self keeps the Conn alive until the connect handler has run.
    m_socket.async_connect(ep, [self = shared_from_this(), done = std::move(done)](const asio::error_code& ec) {
        if (!ec) {
            asio::error_code ignored;
            // Options are set only after a successful connect; errors from them are ignored.
            self->m_socket.set_option(asio::ip::tcp::no_delay(true), ignored);
            self->m_socket.non_blocking(true, ignored);
            self->m_open = true;
        }
        done(ec);
    });
}

void Conn::startReading(RecordHandler onRecord, std::function<void()> onClosed) {
    // Handlers are stored before the first wait, so every record reaches them.
    m_onRecord = std::move(onRecord);
    m_onClosed = std::move(onClosed);
    waitReadable();
}

void Conn::waitReadable() {
    m_socket.async_wait(asio::ip::tcp::socket::wait_read, [self = shared_from_this()](const asio::error_code& ec) {
        // One buffer for every connection: the io_context has one thread.
        static std::array<std::uint8_t, 256 * 1024> buffer;
        // A cancelled or failed wait counts as closed.
        bool closed = ec.value() != 0;
        while (!closed) {
            asio::error_code rec;
            const std::size_t n = self->m_socket.read_some(asio::buffer(buffer), rec);
            // The socket has nothing more for now; go back to waiting.
            if (rec == asio::error::would_block || rec == asio::error::try_again) break;
            if (rec || n == 0) {
                closed = true;
                break;
            }
            if (!self->m_cutter.feed(common::ByteView(buffer.data(), n), self->m_onRecord)) closed = true;
            // A read shorter than the buffer means nothing more is queued; a full 256 KiB read
            // loops to read again. A handler that closed the connection also stops the loop.
            if (n < buffer.size() || !self->m_open) break;
        }
        if (closed || !self->m_open) {
            // onClosed runs only when this path closes a connection that was open; if a record
            // handler already called abort(), it does not run.
            const bool wasOpen = self->m_open;
            self->abort();
            if (wasOpen && self->m_onClosed) self->m_onClosed();
            return;
        }
        self->waitReadable();
    });
}

void Conn::send(common::ByteView bytes) {
    if (!m_open) return;
    m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
    // A write in flight calls flush() when it completes and picks up the new bytes, so only an
    // idle connection starts one here.
    if (m_writing.empty()) flush();
}

void Conn::sendNow(common::ByteView bytes) {
    if (!m_open) return;
    // Bytes already queued must go first, so this takes the queued path to keep order.
    if (!m_pending.empty() || !m_writing.empty()) {
        send(bytes);
        return;
    }
    const ssize_t n = ::send(m_socket.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    const std::size_t done = n > 0 ? static_cast<std::size_t>(n) : 0;
    // A failed or partial send queues the rest: of 100 bytes with 60 taken, the last 40 are
    // queued.
    if (done < bytes.size()) send(bytes.subspan(done));
}

void Conn::flush() {
    if (m_pending.empty() || !m_open) {
        // m_onDrained runs whenever nothing is left to write, including after each write that
        // empties the queue.
        if (m_pending.empty() && m_onDrained) m_onDrained();
        return;
    }
    // m_writing is empty whenever flush() runs, so after the swap new sends collect in m_pending
    // while this write is in flight.
    m_writing.swap(m_pending);
    m_pending.clear();
    asio::async_write(m_socket, asio::buffer(m_writing), [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
        self->m_writing.clear();
        if (ec) {
            self->abort();
            return;
        }
        self->flush();
    });
}

void Conn::abort() {
    // Once closed, further calls do nothing.
    if (!m_open && !m_socket.is_open()) return;
    m_open = false;
    asio::error_code ec;
    if (m_socket.is_open()) {
        // Linger on with a zero timeout makes close send a reset.
        m_socket.set_option(asio::socket_base::linger(true, 0), ec);
        m_socket.close(ec);
    }
}

void raiseFileLimit() {
    rlimit rl{};
    // Only the soft limit rises, up to the hard limit; a failure is ignored.
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

}  // namespace kiv::bench
