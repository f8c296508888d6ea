#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/Bytes.h"
#include "common/RecordReader.h"

namespace kiv::server {

class Session;

using SharedRecord = std::shared_ptr<const common::Bytes>;

// What a session asks of whoever handles its records: the only calls a
// Session makes outside itself. The server's implementation is the Router;
// the handler outlives every session it is given to.
//
// Every call below is made on the session's strand, except undelivered(),
// diagnostic() and signedIn(), which may come from any thread that holds
// the session.
class SessionHandler {
public:
    // What the handler keeps for one session: held by the session, so that
    // it is reached without a lookup and lives as long as the session, but
    // never read by it. Created and used by the handler only (strand only).
    class SessionState {
    public:
        virtual ~SessionState() = default;
    };

    virtual ~SessionHandler() = default;

    // Handles one record. Returns true when done; false when the handler
    // finishes later and then calls the session's resume().
    virtual bool handle(const std::shared_ptr<Session>& s, common::RawRecord&& record) = 0;
    // A "chat" record, relayed byte for byte. `inReadBuffer`: the bytes lie
    // in the session's current read and stay valid until flushRelay(), which
    // the session calls before that read's bytes are reused; otherwise they
    // are copied.
    virtual void relayChat(const std::shared_ptr<Session>& s, common::ByteView record, bool inReadBuffer) = 0;
    // Relays the "chat" records gathered by relayChat().
    virtual void flushRelay(const std::shared_ptr<Session>& s) = 0;
    // Forgets the "chat" records gathered by relayChat() without relaying
    // them (a record of the same read could not be handled).
    virtual void discardRelay(Session& s) = 0;
    // Records queued for the session that were never written (the
    // connection failed or closed first).
    virtual void undelivered(const Session& s, const std::vector<SharedRecord>& records) = 0;
    // The connection has ended; called once, after its last record.
    virtual void disconnected(const std::shared_ptr<Session>& s) = 0;
    // A line for the diagnostic log about this connection.
    virtual void diagnostic(const Session& s, const std::string& text) = 0;
    // Whether the session has signed in.
    virtual bool signedIn(const Session& s) = 0;
};

}  // namespace kiv::server
