#pragma once

#include <string>

#include "common/Bytes.h"
#include "server/core/SessionHandler.h"

namespace kiv::server {

// The "chat" records read from one connection for one receiver, waiting to
// be relayed in one piece when the read is handled (see Router::flushRelay).
// Kept by the router as the session's SessionHandler::SessionState and used
// on the session's strand only.
//
// Records are taken in place: while they lie one after the other in the
// current read, the batch is only a view of that read, which the router
// relays before the read's bytes are reused; anything else is copied.
class RelayBatch final : public SessionHandler::SessionState {
public:
    bool empty() const { return m_records.empty(); }
    std::size_t size() const { return m_records.size(); }
    // Whole records, back to back.
    common::ByteView records() const { return m_records; }
    // Upper-case names of the batch's sender and receiver; set by start().
    const std::string& sender() const { return m_sender; }
    const std::string& receiver() const { return m_receiver; }

    // Names the sender and receiver of the records to come (batch empty).
    void start(std::string sender, std::string receiver);
    // Adds a whole record. `inReadBuffer`: its bytes stay valid until the
    // batch is relayed, so that they need not be copied while they follow
    // the records before them.
    void append(common::ByteView record, bool inReadBuffer);
    // Empties the batch and lets go of any copy.
    void clear();

private:
    std::string m_sender, m_receiver;
    // A piece of the current read while the records lie there one after
    // the other, else held in m_copy.
    common::ByteView m_records;
    common::Bytes m_copy;
};

}  // namespace kiv::server
