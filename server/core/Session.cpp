#include "server/core/Session.h"

#include <array>

#include "server/core/Router.h"

namespace kiv::server {

namespace {
constexpr std::size_t kMaxGather = 64;
}

Session::Session(asio::ip::tcp::socket socket, std::uint64_t id, Router& router, Limits limits)
    : m_socket(std::move(socket)), m_timer(m_socket.get_executor()), m_id(id), m_router(router), m_limits(limits) {
    asio::error_code ec;
    const auto ep = m_socket.remote_endpoint(ec);
    if (!ec) {
        m_peerAddress = ep.address().to_string();
        m_peerPort = ep.port();
    }
    m_socket.non_blocking(true, ec);
    m_socket.set_option(asio::ip::tcp::no_delay(true), ec);
    info.ip = m_peerAddress;
    info.port = m_peerPort;
}

void Session::start() {
    asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->waitReadable(); });
}

void Session::waitReadable() {
    if (m_socketClosed) {
        finish();
        return;
    }
    armTimeout();
    m_socket.async_wait(asio::ip::tcp::socket::wait_read,
                        [self = shared_from_this()](const asio::error_code& ec) { self->onReadable(ec); });
}

void Session::armTimeout() {
    // Only a record that has started and stopped arriving is timed out; an
    // idle connection between records is not.
    if (m_reader.atRecordBoundary()) return;
    m_timer.expires_after(m_limits.readTimeout);
    m_timer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
        if (!ec) {
            self->m_router.diagnostic(*self, "no bytes for the rest of a record; connection closed");
            self->shutdownSocket();
        }
    });
}

void Session::onReadable(const asio::error_code& ec) {
    m_timer.cancel();
    if (ec || m_socketClosed) {
        finish();
        return;
    }
    // One buffer per network thread: an idle session holds no read buffer.
    thread_local std::array<std::uint8_t, 64 * 1024> buffer;
    asio::error_code rec;
    const std::size_t n = m_socket.read_some(asio::buffer(buffer), rec);
    if (rec == asio::error::would_block || rec == asio::error::try_again) {
        waitReadable();
        return;
    }
    if (rec || n == 0) {
        finish();
        return;
    }
    m_input = common::ByteView(buffer.data(), n);
    processInput();
}

void Session::processInput() {
    for (;;) {
        if (m_socketClosed) {
            finish();
            return;
        }
        common::RawRecord record;
        switch (m_reader.read(m_input, record)) {
            case common::RecordReader::Status::NeedMore:
                m_leftover = common::Bytes();
                m_input = {};
                waitReadable();
                return;
            case common::RecordReader::Status::Error:
                m_router.diagnostic(*this, "protocol error: " + m_reader.error() + "; connection closed");
                shutdownSocket();
                finish();
                return;
            case common::RecordReader::Status::Record:
                break;
        }
        if (!m_router.handle(shared_from_this(), std::move(record))) {
            // The handler finishes later and calls resume(); keep the unread
            // bytes, since the thread's read buffer will be reused meanwhile.
            if (m_leftover.empty() || m_input.data() < m_leftover.data() ||
                m_input.data() >= m_leftover.data() + m_leftover.size()) {
                m_leftover.assign(m_input.begin(), m_input.end());
                m_input = common::ByteView(m_leftover);
            }
            return;
        }
    }
}

void Session::resume() {
    asio::dispatch(m_socket.get_executor(), [self = shared_from_this()] { self->processInput(); });
}

bool Session::send(SharedRecord record) { return enqueue(std::move(record), true); }

bool Session::sendUnbounded(SharedRecord record) { return enqueue(std::move(record), false); }

bool Session::enqueue(SharedRecord record, bool bounded) {
    bool startWriting = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_accepting) return false;
        if (bounded && m_queuedBytes > 0 && m_queuedBytes + record->size() > m_limits.queueBytes) {
            m_accepting = false;
            asio::post(m_socket.get_executor(), [self = shared_from_this()] {
                self->m_router.diagnostic(*self, "outgoing queue full; connection closed");
                self->shutdownSocket();
            });
            return false;
        }
        if (bounded) m_queuedBytes += record->size();
        m_bounded.push_back(bounded);
        m_queue.push_back(std::move(record));
        if (!m_writing) {
            m_writing = true;
            startWriting = true;
        }
    }
    if (startWriting) asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->startWrite(); });
    return true;
}

void Session::sendThenClose(common::Bytes record) {
    bool closeNow = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_accepting) return;
        m_bounded.push_back(false);
        m_queue.push_back(std::make_shared<const common::Bytes>(std::move(record)));
        m_accepting = false;
        m_closeWhenDrained = true;
        if (!m_writing) {
            m_writing = true;
            closeNow = true;
        }
    }
    if (closeNow) asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->startWrite(); });
}

void Session::close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accepting = false;
    }
    asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->shutdownSocket(); });
}

bool Session::isOpen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accepting;
}

void Session::startWrite() {
    std::vector<asio::const_buffer> buffers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_socketClosed || m_queue.empty()) {
            m_writing = false;
            if (m_closeWhenDrained && !m_socketClosed)
                asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->shutdownSocket(); });
            return;
        }
        while (!m_queue.empty() && m_inflight.size() < kMaxGather) {
            if (m_bounded.front()) m_queuedBytes -= m_queue.front()->size();
            m_bounded.pop_front();
            m_inflight.push_back(std::move(m_queue.front()));
            m_queue.pop_front();
        }
    }
    buffers.reserve(m_inflight.size());
    for (const SharedRecord& r : m_inflight) buffers.emplace_back(asio::buffer(*r));
    asio::async_write(m_socket, buffers,
                      [self = shared_from_this()](const asio::error_code& ec, std::size_t written) {
                          self->onWritten(ec, written);
                      });
}

void Session::onWritten(const asio::error_code& ec, std::size_t written) {
    if (ec) {
        // Records the socket did not take whole never reached the client.
        std::vector<SharedRecord> unsent;
        for (SharedRecord& r : m_inflight) {
            if (written >= r->size()) {
                written -= r->size();
            } else {
                written = 0;
                unsent.push_back(std::move(r));
            }
        }
        m_inflight.clear();
        if (!unsent.empty()) m_router.undelivered(*this, unsent);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_writing = false;
            m_accepting = false;
        }
        shutdownSocket();
        return;
    }
    m_inflight.clear();
    startWrite();
}

void Session::shutdownSocket() {
    if (m_socketClosed) return;
    std::vector<SharedRecord> unsent;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accepting = false;
        unsent.assign(std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.end()));
        m_queue.clear();
        m_bounded.clear();
        m_queuedBytes = 0;
    }
    // Records that never reached the socket are not lost: messages and file
    // offers among them go to the offline store.
    if (!unsent.empty()) m_router.undelivered(*this, unsent);
    m_socketClosed = true;
    asio::error_code ec;
    m_timer.cancel();
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    m_socket.close(ec);  // a pending wait completes with an error and finish() follows
}

void Session::finish() {
    if (m_finished) return;
    m_finished = true;
    shutdownSocket();
    m_router.disconnected(shared_from_this());
}

}  // namespace kiv::server
