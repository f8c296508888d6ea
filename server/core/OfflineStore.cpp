/*
 * Converts undelivered chat, group-chat and file-offer records into database rows and back, and
 * drives their replay. Senders call the Locked methods with the registry lock held. Each row is
 * queued on the DbExecutor. The origin session's pending-store count rises before queuing and
 * falls once the write is reported. After sign-in, replay runs on a database thread: it reads one
 * user's rows in batches, delivers each through the registry, deletes the ones that went out, and
 * schedules the next batch only after the session's send queue has drained.
 */
#include "server/core/OfflineStore.h"

#include <algorithm>
#include <functional>

#include "common/MutexLock.h"
#include "common/Record.h"
#include "server/core/SystemInfo.h"

namespace kiv::server {

using common::Command;
using common::RawRecord;

OfflineStore::OfflineStore(SessionRegistry& registry, DbExecutor& db, ServerObserver& observer,
                           const common::CodePage& cp)
    : m_registry(registry), m_db(db), m_observer(observer), m_cp(cp) {
    // Store failures reported by the executor have no session to go to, so they are sent to the
    // observer's diagnostic channel.
    m_db.setStoreErrorHandler([this](const std::string& e) { m_observer.diagnostic(e); });
}

// A new row has id 0. The empty strings fill the file-name, stored-name, conversation and member
// columns, which only file offers and group messages use.
StoredItem OfflineStore::itemOf(const common::ChatRecord& c) {
    return {0, "MSG", c.senderId, c.senderName, c.receiverId, c.receiverName, c.text, c.sendTime, "", "", "", ""};
}

// One row serves the given receiver, or the receivers passed to storeLocked. The receiver name
// stays empty, and the conversation id and member list are kept so the group record can be rebuilt
// on replay.
StoredItem OfflineStore::itemOf(const common::MultChatRecord& m, const std::string& receiver) {
    return {0, "MULTIMSG", m.senderId, m.senderName, receiver, "", m.text, m.sendTime, "", "", m.conversationId,
            m.members};
}

StoredItem OfflineStore::itemOf(const common::FileSendRecord& f) {
    return {0,           "FILE",     f.senderId, f.senderName,   f.receiverId, f.receiverName,
            f.note,      f.sendTime, f.fileName, f.storedName,   "",           ""};
}

// Fields are encoded with the exact-bytes code page, so a row stored from a record decoded the
// same way gives back the same field bytes. Setting offline to 1 flags each rebuilt record as a
// stored one.
std::optional<common::Bytes> OfflineStore::replayRecordOf(const StoredItem& it) {
    const auto& exact = common::CodePage::bytes();
    if (it.msgType == "MSG") {
        common::ChatRecord c;
        c.senderId = it.senderId;
        c.senderName = it.senderName;
        c.receiverId = it.receiverId;
        c.receiverName = it.receiverName;
        c.sendTime = it.sendTime;
        c.offline = 1;
        c.text = it.msg;
        return c.encode(exact);
    }
    if (it.msgType == "MULTIMSG") {
        common::MultChatRecord m;
        m.conversationId = it.multiChatId;
        m.senderId = it.senderId;
        m.senderName = it.senderName;
        m.sendTime = it.sendTime;
        m.offline = 1;
        m.members = it.members;
        m.text = it.msg;
        return m.encode(exact);
    }
    if (it.msgType == "FILE") {
        common::FileSendRecord f;
        f.senderId = it.senderId;
        f.senderName = it.senderName;
        f.receiverId = it.receiverId;
        f.receiverName = it.receiverName;
        f.note = it.msg;
        f.sendTime = it.sendTime;
        f.fileName = it.fileName;
        f.storedName = it.regFileName;
        return f.encode(exact);
    }
    // A row of any other kind is dropped and deleted by replay.
    return std::nullopt;
}

void OfflineStore::storeLocked(StoredItem item, Session* origin, std::vector<std::string> receivers) {
    // Used only in the diagnostic below. It is the first receiver when several are given,
    // otherwise the row's own receiver, turned from wire bytes back into text.
    const std::string receiver = m_cp.fromWire(receivers.empty() ? item.receiverId : receivers.front());
    std::function<void()> written;
    // The count is raised before queuing, and the callback holds a shared pointer, so the session
    // stays alive until the write is reported and its count is lowered by one per item.
    if (origin) {
        origin->storeQueued();
        written = [held = origin->shared_from_this()] { held->storesWritten(1); };
    }
    const bool queued = receivers.empty() ? m_db.store(std::move(item), std::move(written))
                                          : m_db.storeFor(std::move(item), std::move(receivers), std::move(written));
    // The post was refused, so the count raised above is lowered here.
    if (!queued) {
        m_observer.diagnostic("an undelivered item for \"" + receiver + "\" was lost: the database is stopped");
        if (origin) origin->storesWritten(1);
    }
}

void OfflineStore::storeRecordsLocked(common::ByteView records, const std::string& multiReceiver, Session* origin) {
    // A buffer may hold several records back to back (gathered relays) or a
    // piece of one (a sign-in reply written in parts): cut it like a client.
    const auto& exact = common::CodePage::bytes();
    // The buffer holds records the server was sending, so it is cut as a client reader would cut
    // them. Records of unknown or other commands, and records that fail to decode, are skipped
    // without a diagnostic.
    common::RecordReader reader(common::Side::Client);
    reader.feed(records, [&](RawRecord&& r) {
        if (!r.info) return;
        if (r.info->id == Command::Chat) {
            if (auto c = common::ChatRecord::decode(r.bytes, exact)) storeLocked(itemOf(*c), origin);
        } else if (r.info->id == Command::MultChat) {
            // multiReceiver is text while row fields are wire bytes, so it is converted before it
            // becomes the receiver.
            if (auto m = common::MultChatRecord::decode(r.bytes, exact))
                storeLocked(itemOf(*m, m_cp.toWire(multiReceiver)), origin);
        } else if (r.info->id == Command::FileSend) {
            if (auto f = common::FileSendRecord::decode(r.bytes, exact)) storeLocked(itemOf(*f), origin);
        }
    });
}

void OfflineStore::replay(ServerDatabase& db, const std::string& name, std::weak_ptr<Session> to,
                          std::int64_t afterId) {
    const std::shared_ptr<Session> session = to.lock();
    if (!session || !session->isOpen()) return;  // the rest waits for the next sign-in
    // A batch setting of 0 or less still reads one row per round, so the chain keeps moving.
    const int batch = std::max(1, m_replayBatch.load());
    auto items = db.readItems(name, afterId, batch);
    if (!items) {
        m_observer.diagnostic("cannot replay the stored items of \"" + name + "\": " + items.error());
        return;
    }
    const std::string upper = upperName(name);
    std::vector<std::int64_t> sent;
    for (const StoredItem& it : items.value()) {
        try {
            auto bytes = replayRecordOf(it);
            if (!bytes) {
                m_observer.diagnostic("a stored item of unknown kind \"" + m_cp.fromWire(it.msgType) + "\" for \"" +
                                      name + "\" was dropped");
                // Added to the sent list so the unknown row is deleted, not read again at every
                // sign-in.
                sent.push_back(it.id);
                continue;
            }
            const auto record = std::make_shared<const common::Bytes>(std::move(*bytes));
            common::MutexLock lock(m_registry.mutex());
            // A row the registry could not hand to the user stays out of the sent list and remains
            // stored.
            if (m_registry.deliver(upper, record, true)) sent.push_back(it.id);
        } catch (const std::exception& e) {
            // A row that cannot become a record (a text grown past what a
            // record holds, written by an older version): kept for later
            // and reported, and the other items still go out.
            m_observer.diagnostic("a stored item for \"" + name + "\" cannot be sent and is kept: " + e.what());
        }
    }
    // Deleted once queued: should the connection fail before writing them,
    // they come back to the store as undelivered records.
    auto deleted = db.deleteItems(sent);
    if (!deleted) m_observer.diagnostic("stored items of \"" + name + "\" sent but not deleted: " + deleted.error());
    // A short batch means the backlog is used up. Otherwise the size equals the batch, which is at
    // least 1, so back() below has a row. Example: with a batch of 50, 50 rows with ids up to 812
    // make the next read start after 812. Rows kept from this batch therefore wait for the next
    // sign-in.
    if (static_cast<int>(items.value().size()) < batch) return;
    // The next batch once this one is written: memory stays one batch,
    // whatever the backlog.
    const std::int64_t last = items.value().back().id;
    // The chain holds only a weak pointer, so a pending batch does not keep a closed session
    // alive; the next round finds it gone and stops.
    session->whenDrained([this, name, to, last] {
        m_db.post(name, [this, name, to, last](ServerDatabase& d) { replay(d, name, to, last); });
    });
}

}  // namespace kiv::server
