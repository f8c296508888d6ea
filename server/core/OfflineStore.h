#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/CodePage.h"
#include "common/MessageRecords.h"
#include "server/core/DbExecutor.h"
#include "server/core/ServerConfig.h"
#include "server/core/ServerObserver.h"
#include "server/core/SessionRegistry.h"

namespace kiv::server {

// The offline store on the router's side: messages and file offers that
// found no receiver are queued for the database, and a user's stored items
// are sent again, a batch at a time, when the user signs in. Owned by the
// router; the registry, database and observer outlive it.
class OfflineStore {
public:
    OfflineStore(SessionRegistry& registry, DbExecutor& db, ServerObserver& observer, const common::CodePage& cp);

    // Items read from the database per replay batch (at Start, before
    // sessions exist; any thread).
    void setReplayBatch(int items) { m_replayBatch.store(items); }

    // Stores an undelivered item (for each of `receivers` when given).
    // Requires the registry lock, so that the store is queued before any
    // later replay for that receiver. `origin`: the session whose record
    // this is, held back while too many of its items wait (may be null).
    // (Not annotated: the analysis cannot tell that the caller's registry is
    // this one, and nothing here reads the registry's state.)
    void storeLocked(StoredItem item, Session* origin, std::vector<std::string> receivers = {});
    // Stores every message or file offer in `records` (whole records back to
    // back, or a piece of one); "multchat" rows for `multiReceiver`.
    // Requires the registry lock.
    void storeRecordsLocked(common::ByteView records, const std::string& multiReceiver, Session* origin);
    // Sends the stored items of a user again, a batch at a time: a batch of
    // items whose key is above `afterId`, then, once `to` has written it,
    // the next (on a database thread). Items sent are deleted; items that
    // cannot be sent stay for the next sign-in. Runs on a database thread.
    void replay(ServerDatabase& db, const std::string& name, std::weak_ptr<Session> to, std::int64_t afterId);

    // The rows of the three relayed records, from records decoded with
    // CodePage::bytes(): every field the exact bytes that arrived.
    static StoredItem itemOf(const common::ChatRecord& c);
    static StoredItem itemOf(const common::MultChatRecord& m, const std::string& receiver);
    static StoredItem itemOf(const common::FileSendRecord& f);
    // The record a stored item is sent as, its fields byte for byte. Throws
    // TailTooLong when a text does not fit in a record; nullopt for a row of
    // a kind this server does not know.
    static std::optional<common::Bytes> replayRecordOf(const StoredItem& it);

private:
    SessionRegistry& m_registry;
    DbExecutor& m_db;
    ServerObserver& m_observer;
    const common::CodePage& m_cp;
    std::atomic<int> m_replayBatch{ServerSettings::Limits{}.replayBatch};
};

}  // namespace kiv::server
