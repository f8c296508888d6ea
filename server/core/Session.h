#pragma once

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Bytes.h"
#include "common/Mutex.h"
#include "common/Presence.h"
#include "common/RecordReader.h"
#include "server/core/DeadlineTimer.h"
#include "server/core/SessionHandler.h"

namespace kiv::server {

class FlushGroup;

// What the registry and the router know about a session. Guarded by the
// registry's mutex (the list lock): written by the session's own handlers,
// read by every relay and broadcast.
struct SessionInfo {
    std::string name;       // "New sign in", then the name of each "login" until one succeeds, as typed
    std::string upperName;  // name with ASCII letters in upper case, set at sign-in
    std::string displayName;
    std::string department;
    std::string presence{common::presenceWord(common::Presence::Offline)};
    // "name TAB presence CR LF" in the wire code page: this session's line
    // of the online list sent at every sign-in, kept with name and presence.
    std::string onlineLine;
    std::string signInTime;
    std::string ip;
    std::uint16_t port = 0;
    bool signedIn = false;
    bool everSignedIn = false;  // counted among the connections that have not signed in until set
};

// One client connection. Reads one record at a time and hands it to its
// handler (the router); the next record is read only when the handler has
// finished with the previous one (some handlers wait for the database). Writes go through a
// bounded queue and are gathered; a record is never split or interleaved.
//
// All socket work runs on the session's strand. send() and close() may be
// called from any thread.
class Session : public std::enable_shared_from_this<Session> {
  public:
    struct Limits {
        std::size_t queueBytes = 8 * 1024 * 1024;  // outgoing bytes held before the client counts as stuck
        std::chrono::milliseconds readTimeout{120000};  // a record that stops arriving half-way
        // How long a presence broadcast may wait for others to share its write:
        // far below what a person notices, long enough that a burst of sign-ins
        // costs each connection one write per delay instead of one per sign-in.
        std::chrono::microseconds coalesceDelay{20000};
        // A connection that has not signed in by then is closed.
        std::chrono::milliseconds signInTimeout{60000};
        // Items this connection's records left for the database to store;
        // at this many, reading pauses until the database has caught up.
        int pendingStores = 256;
        // Presence changes of one session closer together than this are
        // coalesced: the others learn the latest at the end of the interval.
        std::chrono::milliseconds presenceInterval{250};
        // Bytes queued (send(), sendCoalesced(), sendNow()) on every
        // connection together; owned by the server. A connection that is
        // already behind is closed when a record would take the total past
        // budgetBytes. Null: no budget.
        std::atomic<std::size_t>* budgetUsed = nullptr;
        std::size_t budgetBytes = 0;
    };

    // `handler` handles the records and outlives the session. `flushGroup`:
    // the group of the socket's I/O context, which delays broadcast writes by
    // Limits::coalesceDelay. `clock` measures the sign-in deadline, the read
    // time-out and the presence interval.
    Session(asio::ip::tcp::socket socket, std::uint64_t id, SessionHandler& handler, FlushGroup& flushGroup,
            Limits limits, TimeoutClock clock = {});

    // Starts reading. Called once, after the session is registered.
    void start();

    // Queues a whole record. False when the connection is closed or closing,
    // or when the queue is full (the connection is then closed: a client that
    // does not read must not hold the server's memory).
    bool send(SharedRecord record) EXCLUDES(m_mutex);
    bool send(common::Bytes record) { return send(std::make_shared<const common::Bytes>(std::move(record))); }
    // As send(), for broadcasts that no one waits for (presence): when no
    // write is under way, the write starts after Limits::coalesceDelay, so
    // that the records of many sign-ins close together leave in one system
    // call instead of one each. A send() meanwhile takes them along at once;
    // order is kept in every case.
    bool sendCoalesced(common::ByteView record) EXCLUDES(m_mutex);
    // As send(), but not held to the queue limit: for the session's own
    // sign-in reply and the replay of its stored items, which the client has
    // not had a chance to read yet and whose size the database bounds.
    bool sendUnbounded(SharedRecord record) EXCLUDES(m_mutex);
    // As sendUnbounded(), for one record held in pieces (such as a "suclog"
    // whose directory text is a buffer shared by many sessions): the pieces
    // are queued together, so nothing comes between them, and only the first
    // counts as a record when a failed write hands unsent records back.
    bool sendUnbounded(std::initializer_list<SharedRecord> pieces) EXCLUDES(m_mutex);
    // For relayed records (whole, back to back): when nothing is queued or
    // being written, they are written at once from the calling thread, so a
    // relay needs no hand-over to the connection's own thread and no copy;
    // what the socket does not take is copied and queued. Otherwise as
    // send().
    bool sendNow(common::ByteView records) EXCLUDES(m_mutex);
    // Queues a last record and closes the connection once it is written.
    // Nothing queued after it is accepted.
    void sendThenClose(common::Bytes record) EXCLUDES(m_mutex);
    // Closes the connection; the handler's disconnect handling follows.
    void close() EXCLUDES(m_mutex);
    bool isOpen() const EXCLUDES(m_mutex);

    // Continues reading after a handler that went asynchronous has finished.
    // Runs on the session's strand.
    void resume();

    // Back-pressure from the database: an item this connection caused is
    // waiting to be stored (any thread), and `n` such items have been
    // written (any thread; reading resumes when it had paused for them).
    void storeQueued() { m_pendingStores.fetch_add(1); }
    void storesWritten(int n);

    // Runs `f` on the session's strand once nothing is queued or being
    // written (at once when that is so now); never when the connection
    // closes first. One at a time: a later call replaces an earlier one.
    void whenDrained(std::function<void()> f) EXCLUDES(m_mutex);

    // Signed in: the sign-in deadline no longer applies (strand only).
    void signedInNow() {
        if (m_deadlineArmed) m_stateTimer.cancel();
        m_deadlineArmed = false;
    }

    // Presence records of this session, coalesced (strand only): `record`
    // goes out through `broadcast` at once when the last one left at least
    // Limits::presenceInterval ago, else the latest waiting one goes out
    // when the interval is over (unless the connection has closed).
    void presenceChanged(common::Bytes record, std::function<void(common::ByteView)> broadcast);

    std::uint64_t id() const { return m_id; }
    const std::string& peerAddress() const { return m_peerAddress; }
    std::uint16_t peerPort() const { return m_peerPort; }
    asio::any_io_executor executor() { return m_socket.get_executor(); }

    SessionInfo info;  // guarded by the registry's mutex

    // The handler's own state for this session (see
    // SessionHandler::SessionState); never read here. Strand only.
    std::unique_ptr<SessionHandler::SessionState> handlerState;

  private:
    bool enqueue(SharedRecord record, bool bounded) EXCLUDES(m_mutex);
    // enqueue() with m_mutex held; says what to start once it is released.
    struct Started {
        bool write = false, flush = false;
    };
    bool enqueueLocked(SharedRecord record, bool bounded, std::size_t skip, Started& started)
        REQUIRES(m_mutex);
    // Whether `size` more bytes fit in the queue; when not, the connection
    // is closed (a client that does not read must not hold the server's
    // memory). m_mutex held.
    bool admitLocked(std::size_t size) REQUIRES(m_mutex);
    void afterEnqueue(Started started);
    friend class FlushGroup;
    // Starts the write of the coalesced records (the group's delay is over).
    void flushCoalesced() EXCLUDES(m_mutex);
    void waitReadable();
    void onReadable(const asio::error_code& ec);
    void processInput();  // processRecords(), closing the connection on an exception
    void processRecords();
    void armTimeout();
    void armSignInDeadline();
    void sendPendingPresence();
    // Reading waits for the database (too many items of this connection not stored yet).
    bool waitingForStores() const { return m_pendingStores.load() >= m_limits.pendingStores; }
    void releaseBudgetLocked(std::size_t bytes) REQUIRES(m_mutex);
    void runDrainedIfIdle() EXCLUDES(m_mutex);
    void keepUnreadInput();  // the unread bytes of m_input kept in m_leftover
    void startWrite() EXCLUDES(m_mutex);
    void onWritten(const asio::error_code& ec, std::size_t written);
    void shutdownSocket() EXCLUDES(m_mutex);
    void finish();

    asio::ip::tcp::socket m_socket;
    DeadlineTimer m_timer;
    // Before sign-in the sign-in deadline, afterwards the end of a presence
    // interval: one timer, since the two never overlap.
    DeadlineTimer m_stateTimer;
    const std::uint64_t m_id;
    SessionHandler& m_handler;
    FlushGroup& m_flushGroup;
    const Limits m_limits;
    std::string m_peerAddress;
    std::uint16_t m_peerPort = 0;

    // Strand only.
    common::RecordReader m_reader{common::Side::Server};
    common::ByteView m_input;  // unread bytes of the last read
    common::Bytes m_leftover;  // owns m_input while a handler is asynchronous
    bool m_finished = false;
    bool m_socketClosed = false;
    bool m_pausedForStores = false;
    bool m_deadlineArmed = false;                            // m_stateTimer waits for the sign-in
    std::chrono::steady_clock::time_point m_lastPresence{};  // when the last presence record went out
    struct PendingPresence {
        common::Bytes record;
        std::function<void(common::ByteView)> broadcast;
    };
    std::unique_ptr<PendingPresence> m_pendingPresence;  // the latest one waiting, if any
    std::atomic<int> m_pendingStores{0};
    // A record waiting for the socket; `bounded` when counted in m_queuedBytes.
    struct Queued {
        SharedRecord record;
        bool bounded;
        bool continuation = false;  // a later piece of the record before it
        std::size_t skip = 0;       // leading bytes already written (a record sent in part)
    };
    std::vector<Queued> m_inflight;             // the records of the write under way
    std::vector<asio::const_buffer> m_buffers;  // their bytes, for the gathered write

    mutable common::Mutex m_mutex;
    // Taken whole by each write and swapped with m_inflight, so that the two
    // vectors keep their capacity and a busy connection allocates nothing
    // per record; an idle one holds no buffer at all.
    std::vector<Queued> m_queue GUARDED_BY(m_mutex);
    std::size_t m_queuedBytes GUARDED_BY(m_mutex) = 0;  // bytes queued by send() and not yet taken
    bool m_writing GUARDED_BY(m_mutex) = false;
    bool m_accepting GUARDED_BY(m_mutex) = true;  // false once closing
    bool m_closeWhenDrained GUARDED_BY(m_mutex) = false;
    bool m_flushArmed GUARDED_BY(m_mutex) = false;  // a coalesced write is waiting for its timer
    // The last entry of m_queue when it is a buffer of coalesced records
    // that more may be appended to.
    common::Bytes* m_appendTo GUARDED_BY(m_mutex) PT_GUARDED_BY(m_mutex) = nullptr;
    // Runs once everything queued has been written (whenDrained); set from
    // any thread.
    std::function<void()> m_onDrained GUARDED_BY(m_mutex);
    static constexpr std::size_t kCoalesceBuffer = 16 * 1024;
};

}  // namespace kiv::server
