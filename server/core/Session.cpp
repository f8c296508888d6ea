#include "server/core/Session.h"

#include <sys/socket.h>

#include <array>

#include "common/MutexLock.h"
#include "server/core/FlushGroup.h"

namespace kiv::server {

Session::Session(asio::ip::tcp::socket socket, std::uint64_t id, SessionHandler& handler, FlushGroup& flushGroup,
                 Limits limits, TimeoutClock clock)
    : m_socket(std::move(socket)),
      m_timer(m_socket.get_executor(), clock),
      m_stateTimer(m_socket.get_executor(), std::move(clock)),
      m_id(id),
      m_handler(handler),
      m_flushGroup(flushGroup),
      m_limits(limits) {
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
    asio::post(m_socket.get_executor(), [self = shared_from_this()] {
        self->armSignInDeadline();
        self->waitReadable();
    });
}

void Session::armSignInDeadline() {
    m_deadlineArmed = true;
    m_stateTimer.expiresAfter(m_limits.signInTimeout);
    m_stateTimer.asyncWait([self = shared_from_this()](const asio::error_code& ec) {
        if (ec || self->m_socketClosed) return;
        if (self->m_handler.signedIn(*self)) return;
        self->m_handler.diagnostic(*self, "not signed in in time; connection closed");
        self->shutdownSocket();
    });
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
    m_timer.expiresAfter(m_limits.readTimeout);
    m_timer.asyncWait([self = shared_from_this()](const asio::error_code& ec) {
        if (!ec) {
            self->m_handler.diagnostic(*self, "no bytes for the rest of a record; connection closed");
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
    // Whatever one connection's records cause ends that connection only.
    try {
        processRecords();
    } catch (const std::exception& e) {
        m_handler.diagnostic(*this, std::string("cannot handle a record: ") + e.what() + "; connection closed");
        m_handler.discardRelay(*this);
        shutdownSocket();
        finish();
    }
}

void Session::processRecords() {
    const std::shared_ptr<Session> self = shared_from_this();
    for (;;) {
        if (m_socketClosed) {
            finish();
            return;
        }
        if (waitingForStores()) {
            // The database is behind with what this connection sent: read
            // nothing more until it has caught up (storesWritten resumes).
            m_handler.flushRelay(self);
            m_pausedForStores = true;
            keepUnreadInput();
            return;
        }
        const common::CommandInfo* info = nullptr;
        common::ByteView bytes;
        common::RawRecord spill;
        switch (m_reader.readInPlace(m_input, info, bytes, spill)) {
            case common::RecordReader::Status::NeedMore:
                // Everything of this read goes out before its bytes are reused.
                m_handler.flushRelay(self);
                m_leftover = common::Bytes();
                m_input = {};
                waitReadable();
                return;
            case common::RecordReader::Status::Error:
                m_handler.flushRelay(self);  // the whole records before it still count
                m_handler.diagnostic(*this, "protocol error: " + m_reader.error() + "; connection closed");
                shutdownSocket();
                finish();
                return;
            case common::RecordReader::Status::Record:
                break;
        }
        const bool inPlace = spill.bytes.empty();
        if (info && info->id == common::Command::Chat) {
            // The common case, relayed without copying the record here.
            m_handler.relayChat(self, bytes, inPlace);
            continue;
        }
        common::RawRecord record =
            inPlace ? common::RawRecord{info, common::Bytes(bytes.begin(), bytes.end())} : std::move(spill);
        if (!m_handler.handle(self, std::move(record))) {
            // The handler finishes later and calls resume().
            keepUnreadInput();
            return;
        }
    }
}

void Session::keepUnreadInput() {
    // The thread's read buffer will be reused meanwhile: the unread bytes
    // are kept by the session.
    if (m_leftover.empty() || m_input.data() < m_leftover.data() ||
        m_input.data() >= m_leftover.data() + m_leftover.size()) {
        m_leftover.assign(m_input.begin(), m_input.end());
        m_input = common::ByteView(m_leftover);
    }
}

void Session::storesWritten(int n) {
    m_pendingStores.fetch_sub(n);
    asio::post(m_socket.get_executor(), [self = shared_from_this()] {
        if (self->m_pausedForStores && !self->waitingForStores()) {
            self->m_pausedForStores = false;
            self->processInput();
        }
    });
}

void Session::whenDrained(std::function<void()> f) {
    {
        common::MutexLock lock(m_mutex);
        if (!m_accepting) return;
        m_onDrained = std::move(f);
    }
    asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->runDrainedIfIdle(); });
}

void Session::runDrainedIfIdle() {
    std::function<void()> f;
    {
        common::MutexLock lock(m_mutex);
        if (!m_onDrained || m_writing || m_flushArmed || !m_queue.empty() || !m_accepting) return;
        f = std::move(m_onDrained);
        m_onDrained = nullptr;
    }
    f();
}

void Session::presenceChanged(common::Bytes record, std::function<void(common::ByteView)> broadcast) {
    const auto now = m_timer.now();
    if (!m_pendingPresence && now - m_lastPresence >= m_limits.presenceInterval) {
        m_lastPresence = now;
        broadcast(record);
        return;
    }
    // Too soon after the last one: the latest waits for the end of the interval.
    const bool armed = m_pendingPresence != nullptr;
    if (!armed) m_pendingPresence = std::make_unique<PendingPresence>();
    m_pendingPresence->record = std::move(record);
    m_pendingPresence->broadcast = std::move(broadcast);
    if (armed) return;
    // Signed in by now (presence is taken only then): the timer no longer
    // waits for the sign-in.
    m_stateTimer.expiresAt(m_lastPresence + m_limits.presenceInterval);
    m_stateTimer.asyncWait([self = shared_from_this()](const asio::error_code& ec) {
        if (!ec) self->sendPendingPresence();
    });
}

void Session::sendPendingPresence() {
    if (m_finished || !m_pendingPresence) return;
    m_lastPresence = m_timer.now();
    const std::unique_ptr<PendingPresence> pending = std::move(m_pendingPresence);
    if (pending->broadcast) pending->broadcast(pending->record);
}

void Session::resume() {
    asio::dispatch(m_socket.get_executor(), [self = shared_from_this()] { self->processInput(); });
}

bool Session::send(SharedRecord record) { return enqueue(std::move(record), true); }

bool Session::sendUnbounded(SharedRecord record) { return enqueue(std::move(record), false); }

bool Session::sendUnbounded(std::initializer_list<SharedRecord> pieces) {
    bool startWriting = false;
    {
        common::MutexLock lock(m_mutex);
        if (!m_accepting) return false;
        bool first = true;
        for (const SharedRecord& p : pieces) {
            if (p->empty() && !first) continue;
            m_queue.push_back(Queued{p, false, !first});
            m_appendTo = nullptr;
            first = false;
        }
        if (!m_writing) {
            m_writing = true;
            startWriting = true;
        }
    }
    if (startWriting) asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->startWrite(); });
    return true;
}

bool Session::sendCoalesced(common::ByteView record) {
    Started started;
    {
        common::MutexLock lock(m_mutex);
        if (!m_accepting) return false;
        if (!admitLocked(record.size())) return false;
        m_queuedBytes += record.size();
        if (m_limits.budgetUsed) m_limits.budgetUsed->fetch_add(record.size());
        // Broadcast records waiting together are copied into one buffer of
        // this session's own: one piece to write instead of one per record,
        // and nothing shared between the sessions' threads.
        if (m_appendTo == nullptr || m_appendTo->size() >= kCoalesceBuffer) {
            auto buffer = std::make_shared<common::Bytes>();
            buffer->reserve(std::min<std::size_t>(kCoalesceBuffer, std::max<std::size_t>(1024, record.size())));
            m_appendTo = buffer.get();
            m_queue.push_back(Queued{std::move(buffer), true, false, 0});
        }
        m_appendTo->insert(m_appendTo->end(), record.begin(), record.end());
        if (!m_writing && !m_flushArmed) {
            m_flushArmed = true;
            started.flush = true;
        }
    }
    afterEnqueue(started);
    return true;
}

bool Session::enqueue(SharedRecord record, bool bounded) {
    Started started;
    bool accepted;
    {
        common::MutexLock lock(m_mutex);
        accepted = enqueueLocked(std::move(record), bounded, 0, started);
    }
    afterEnqueue(started);
    return accepted;
}

bool Session::admitLocked(std::size_t size) {
    const char* full = nullptr;
    if (m_queuedBytes > 0 && m_queuedBytes + size > m_limits.queueBytes) {
        full = "outgoing queue full; connection closed";
    } else if (m_queuedBytes > 0 && m_limits.budgetUsed && m_limits.budgetUsed->load() + size > m_limits.budgetBytes) {
        // The server's memory for outgoing records is spent: the clients
        // that are behind go first; those that keep up still get records.
        full = "the server's outgoing memory is spent and this client is behind; connection closed";
    }
    if (full) {
        m_accepting = false;
        asio::post(m_socket.get_executor(), [self = shared_from_this(), full] {
            self->m_handler.diagnostic(*self, full);
            self->shutdownSocket();
        });
        return false;
    }
    return true;
}

void Session::releaseBudgetLocked(std::size_t bytes) {
    if (m_limits.budgetUsed && bytes > 0) m_limits.budgetUsed->fetch_sub(bytes);
}

bool Session::enqueueLocked(SharedRecord record, bool bounded, std::size_t skip, Started& started) {
    if (!m_accepting) return false;
    if (bounded) {
        if (!admitLocked(record->size())) return false;
        m_queuedBytes += record->size();
        if (m_limits.budgetUsed) m_limits.budgetUsed->fetch_add(record->size());
    }
    m_queue.push_back(Queued{std::move(record), bounded, false, skip});
    m_appendTo = nullptr;
    if (!m_writing) {
        m_writing = true;
        started.write = true;
    }
    return true;
}

void Session::afterEnqueue(Started started) {
    if (started.write) asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->startWrite(); });
    if (started.flush) m_flushGroup.add(shared_from_this());
}

namespace {

// The length of the longest run of whole records at the start of `bytes`
// that fits in `limit` bytes.
std::size_t wholeRecordsIn(common::ByteView bytes, std::size_t limit) {
    common::RecordReader reader(common::Side::Client);
    std::size_t whole = 0;
    common::ByteView in = bytes.first(std::min(limit, bytes.size()));
    common::RawRecord r;
    while (reader.read(in, r) == common::RecordReader::Status::Record) whole += r.bytes.size();
    return whole;
}

}  // namespace

bool Session::sendNow(common::ByteView records) {
    Started started;
    bool accepted;
    {
        // Held across the write, so that nothing else can start writing
        // between a write that took part of the records and the queueing
        // of the rest; and so that the socket cannot be closed meanwhile
        // (shutdownSocket() clears m_accepting under this lock first).
        common::MutexLock lock(m_mutex);
        if (!m_accepting) return false;
        std::size_t sent = 0;
        if (!m_writing && !m_flushArmed && m_queue.empty()) {
            const ssize_t n = ::send(m_socket.native_handle(), records.data(), records.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0 && static_cast<std::size_t>(n) == records.size()) return true;
            // A full socket buffer or an error: the queued write below
            // waits for the socket, or reports the error and closes.
            if (n > 0) sent = static_cast<std::size_t>(n);
        }
        // The queued rest starts with the first record the socket did not
        // take whole, so that it can be stored if the connection fails. (After
        // a partial write the queue is empty, so the rest is never refused.)
        const std::size_t from = sent == 0 ? 0 : wholeRecordsIn(records, sent);
        accepted = enqueueLocked(std::make_shared<const common::Bytes>(records.begin() + static_cast<std::ptrdiff_t>(from),
                                                                       records.end()),
                                 true, sent - from, started);
    }
    afterEnqueue(started);
    return accepted;
}

void Session::flushCoalesced() {
    if (m_socketClosed) return;
    bool start = false;
    {
        common::MutexLock lock(m_mutex);
        m_flushArmed = false;
        // A send() may have started the write meanwhile; it took the records along.
        if (!m_writing && !m_queue.empty()) {
            m_writing = true;
            start = true;
        }
    }
    if (start) {
        startWrite();
    } else {
        runDrainedIfIdle();  // that write ended while the flush was armed: nobody else tells
    }
}

void Session::sendThenClose(common::Bytes record) {
    bool closeNow = false;
    {
        common::MutexLock lock(m_mutex);
        if (!m_accepting) return;
        m_queue.push_back(Queued{std::make_shared<const common::Bytes>(std::move(record)), false});
        m_appendTo = nullptr;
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
        common::MutexLock lock(m_mutex);
        m_accepting = false;
    }
    asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->shutdownSocket(); });
}

bool Session::isOpen() const {
    common::MutexLock lock(m_mutex);
    return m_accepting;
}

void Session::startWrite() {
    {
        common::MutexLock lock(m_mutex);
        if (m_socketClosed || m_queue.empty()) {
            m_writing = false;
            if (m_closeWhenDrained && !m_socketClosed)
                asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->shutdownSocket(); });
            if (m_onDrained && !m_socketClosed && !m_flushArmed)
                asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->runDrainedIfIdle(); });
            return;
        }
        // Everything queued goes in this write (m_inflight is empty here).
        std::size_t taken = 0;
        for (const Queued& q : m_queue)
            if (q.bounded) taken += q.record->size();
        m_queuedBytes -= taken;
        releaseBudgetLocked(taken);
        m_inflight.swap(m_queue);
        m_appendTo = nullptr;  // in flight now: no longer appended to
    }
    m_buffers.clear();
    for (const Queued& q : m_inflight) m_buffers.emplace_back(asio::buffer(*q.record) + q.skip);
    asio::async_write(m_socket, m_buffers,
                      [self = shared_from_this()](const asio::error_code& ec, std::size_t written) {
                          self->onWritten(ec, written);
                      });
}

void Session::onWritten(const asio::error_code& ec, std::size_t written) {
    if (ec) {
        // Records the socket did not take whole never reached the client.
        std::vector<SharedRecord> unsent;
        for (Queued& q : m_inflight) {
            const std::size_t size = q.record->size() - q.skip;
            if (written >= size) {
                written -= size;
            } else {
                if (!q.continuation) {
                    // A buffer of several records may have gone out in part:
                    // the records the client received whole are not kept.
                    const std::size_t from = wholeRecordsIn(*q.record, q.skip + written);
                    unsent.push_back(from == 0 ? std::move(q.record)
                                               : std::make_shared<const common::Bytes>(
                                                     q.record->begin() + static_cast<std::ptrdiff_t>(from),
                                                     q.record->end()));
                }
                written = 0;
            }
        }
        m_inflight.clear();
        if (!unsent.empty()) m_handler.undelivered(*this, unsent);
        {
            common::MutexLock lock(m_mutex);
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
        common::MutexLock lock(m_mutex);
        m_accepting = false;
        for (Queued& q : m_queue)
            if (!q.continuation) unsent.push_back(std::move(q.record));
        m_queue.clear();
        m_appendTo = nullptr;
        releaseBudgetLocked(m_queuedBytes);
        m_queuedBytes = 0;
        m_onDrained = nullptr;
    }
    // Records that never reached the socket are not lost: messages and file
    // offers among them go to the offline store.
    if (!unsent.empty()) m_handler.undelivered(*this, unsent);
    m_socketClosed = true;
    asio::error_code ec;
    m_timer.cancel();
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    m_socket.close(ec);  // a pending wait completes with an error and finish() follows
}

void Session::finish() {
    if (m_finished) return;
    m_finished = true;
    m_stateTimer.cancel();
    m_pendingPresence.reset();
    shutdownSocket();
    m_handler.flushRelay(shared_from_this());
    m_handler.disconnected(shared_from_this());
}

}  // namespace kiv::server
