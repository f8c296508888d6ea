/*
 * Stores, reads and deletes undelivered items in T_UNDELIVEMSG through one SQL connection. Each
 * field is written as code-page text, and RAWFIELDS also keeps exact bytes when the text would not
 * give them back. storeRequests first decides every receiver with admit, reading only and updating
 * in-memory counts. It then inserts the admitted rows in one transaction. Per-receiver usage and
 * name lookups are cached here, sender usage in the shared SenderUsage, and every path that
 * deletes rows or rolls back drops both caches.
 */
#include "server/core/OfflineItems.h"

#include <QString>
#include <QVariant>
#include <array>
#include <map>

namespace kiv::server {

using common::Error;
using common::Ok;
using common::Result;
using sql::q;
using sql::s;

namespace {

// The column order here must match the bind order in bindItem, with RAWFIELDS last.
constexpr const char* kStoreItem =
    "INSERT INTO T_UNDELIVEMSG (SENDERID, SENDERNAME, RECEIVERID, RECEIVERNAME, MSG, MSGTYPE, SENDTIME, FILENAME, "
    "REGFILENAME, MultiChatID, MEMBERS, RAWFIELDS) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The columns readItem reads, and what follows them in each read.
constexpr const char* kItemColumns =
    "SELECT ID, MSGTYPE, SENDERID, SENDERNAME, RECEIVERID, RECEIVERNAME, MSG, SENDTIME, FILENAME, REGFILENAME, "
    "MultiChatID, MEMBERS, RAWFIELDS FROM T_UNDELIVEMSG";
// The key bound second is exclusive: items with an ID equal to afterId are not returned again.
constexpr const char* kReceiverItemsAfterWhere = " WHERE UPPER(RECEIVERID) = UPPER(?) AND ID > ? ORDER BY ID LIMIT ?";
constexpr const char* kReceiverItemsWhere = " WHERE UPPER(RECEIVERID) = UPPER(?) ORDER BY ID";
constexpr const char* kAllItemsOrder = " ORDER BY ID";
constexpr const char* kTextItemsWhere = " WHERE MSGTYPE = 'MSG' OR MSGTYPE = 'MULTIMSG' ORDER BY ID";
constexpr const char* kDeleteItem = "DELETE FROM T_UNDELIVEMSG WHERE ID = ?";
constexpr const char* kUpdateItemText = "UPDATE T_UNDELIVEMSG SET MSG = ?, RAWFIELDS = ? WHERE ID = ?";
constexpr const char* kFileOfferNames = "SELECT REGFILENAME FROM T_UNDELIVEMSG WHERE MSGTYPE = 'FILE'";
constexpr const char* kIsUser = "SELECT COUNT(*) FROM T_USER WHERE UPPER(UserLog) = UPPER(?)";
// What a receiver's stored items cost, counted as costOf counts one.
constexpr const char* kReceiverUsage =
    "SELECT COUNT(*), SUM(COALESCE(LENGTH(MSG), 0) + COALESCE(LENGTH(MEMBERS), 0) + 256) "
    "FROM T_UNDELIVEMSG WHERE UPPER(RECEIVERID) = UPPER(?)";
// What a sender's stored items cost, counted the same way.
constexpr const char* kSenderUsage =
    "SELECT SUM(COALESCE(LENGTH(MSG), 0) + COALESCE(LENGTH(MEMBERS), 0) + 256) "
    "FROM T_UNDELIVEMSG WHERE UPPER(SENDERID) = UPPER(?)";

// The fields of a stored item in their column order, for RAWFIELDS.
std::array<std::string StoredItem::*, 10> rawFieldOrder() {
    // This order must match kItemColumns from column 2 (SENDERID) to column 11 (MEMBERS), since
    // readItem walks both in step.
    return {&StoredItem::senderId,  &StoredItem::senderName, &StoredItem::receiverId,  &StoredItem::receiverName,
            &StoredItem::msg,       &StoredItem::sendTime,   &StoredItem::fileName,    &StoredItem::regFileName,
            &StoredItem::multiChatId, &StoredItem::members};
}

// RAWFIELDS: for each field in rawFieldOrder(), a 32-bit little-endian
// length and the bytes.
QByteArray packRawFields(const StoredItem& it) {
    // For example, a field "ab" packs as the bytes 02 00 00 00 'a' 'b'; all ten fields are always
    // written, empty ones as four zero bytes.
    QByteArray out;
    for (auto field : rawFieldOrder()) {
        const std::string& v = it.*field;
        const auto n = static_cast<std::uint32_t>(v.size());
        // The length is written low byte first, shifted out eight bits at a time, so the layout
        // does not depend on the host's byte order.
        for (int k = 0; k < 4; ++k) out.append(static_cast<char>((n >> (8 * k)) & 0xFF));
        out.append(v.data(), static_cast<qsizetype>(v.size()));
    }
    return out;
}

bool unpackRawFields(const QByteArray& in, StoredItem& it) {
    // Works on a copy, so a malformed value leaves `it` untouched; id and msgType come from `it`,
    // since RAWFIELDS does not hold them.
    StoredItem out = it;
    qsizetype pos = 0;
    for (auto field : rawFieldOrder()) {
        // A truncated length prefix makes the whole value invalid.
        if (in.size() - pos < 4) return false;
        std::uint32_t n = 0;
        for (int k = 0; k < 4; ++k) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[pos + k])) << (8 * k);
        pos += 4;
        // The comparison is widened to 64 bits so a huge declared length cannot wrap; a length
        // past the end rejects the value.
        if (static_cast<std::uint64_t>(in.size() - pos) < n) return false;
        out.*field = std::string(in.constData() + pos, n);
        pos += static_cast<qsizetype>(n);
    }
    // Trailing bytes after the tenth field also reject it, so only a value packRawFields could
    // have written is accepted.
    if (pos != in.size()) return false;
    it = std::move(out);
    return true;
}

// Only a to z are folded, so the cache keys match regardless of the C locale; non-ASCII bytes stay
// as they are.
std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// What one stored item counts against its receiver's OfflineLimits.
std::int64_t costOf(const StoredItem& it) {
    // For example, a 10-byte message with no members costs 266; the fixed 256 charges every row
    // something, even an empty one. kReceiverUsage and kSenderUsage sum the same formula in SQL.
    return static_cast<std::int64_t>(it.msg.size() + it.members.size()) + 256;
}

// Both caches are cleared whole once they reach this many names, which keeps their size bounded
// without tracking age.
constexpr std::size_t kMaxCachedNames = 10000;
// A name's membership is trusted for this long, so a user added or removed is noticed within ten
// seconds.
constexpr auto kUserCacheAge = std::chrono::seconds(10);

}  // namespace

StoredItem OfflineItems::readItem(const QSqlQuery& query) const {
    StoredItem it;
    it.id = query.value(0).toLongLong();
    it.msgType = s(query.value(1));
    // A null RAWFIELDS, or one that does not unpack, falls back to the text columns.
    const QVariant raw = query.value(12);
    if (!raw.isNull() && unpackRawFields(raw.toByteArray(), it)) return it;
    // Texts (rows that needed no exact copy, and rows of older versions):
    // written in the code page they were read from.
    int column = 2;
    // Columns 2 to 11 are read in rawFieldOrder, each text turned back into wire bytes through the
    // code page.
    for (auto field : rawFieldOrder()) it.*field = m_cp.toWire(s(query.value(column++)));
    return it;
}

QString OfflineItems::storedText(const std::string& bytes) const {
    // Text columns of some engines refuse NUL: it is shown as U+FFFD and
    // the bytes go to RAWFIELDS.
    QString text = q(m_cp.fromWire(bytes));
    // Only the stored text changes; rawFieldsOf packs RAWFIELDS for any field holding a NUL, so
    // the exact bytes are kept.
    text.replace(QChar(0), QChar(0xFFFD));
    return text;
}

QVariant OfflineItems::rawFieldsOf(const StoredItem& it) const {
    for (auto field : rawFieldOrder()) {
        const std::string& v = it.*field;
        // One field that holds a NUL or does not survive the code page is enough to pack all ten
        // fields.
        if (v.find('\0') != std::string::npos || !m_cp.roundTrips(v)) return packRawFields(it);
    }
    // A typed null, so the bound value is a NULL byte array rather than an empty one.
    return QVariant(QMetaType(QMetaType::QByteArray));
}

void OfflineItems::bindItem(QSqlQuery& query, const StoredItem& it) const {
    // msgType is bound as is, without the code-page conversion or NUL replacement, since readItem
    // reads it back the same way.
    for (const std::string* v : {&it.senderId, &it.senderName, &it.receiverId, &it.receiverName, &it.msg,
                                 &it.msgType, &it.sendTime, &it.fileName, &it.regFileName, &it.multiChatId,
                                 &it.members})
        query.addBindValue(v == &it.msgType ? q(*v) : storedText(*v));
    // This is bound twelfth, matching RAWFIELDS as the last placeholder of kStoreItem.
    query.addBindValue(rawFieldsOf(it));
}

Result<Ok> OfflineItems::storeItem(const StoredItem& it) {
    QSqlDatabase db = m_connection.database();
    QSqlQuery query(db);
    query.prepare(kStoreItem);
    bindItem(query, it);
    if (!query.exec()) return sql::error("cannot store an undelivered item", query.lastError());
    return Ok{};
}

Result<bool> OfflineItems::isUser(const std::string& name) {
    const auto now = std::chrono::steady_clock::now();
    // The cache key ignores ASCII case, while the query relies on SQL UPPER for the same
    // comparison.
    const std::string key = upperAscii(name);
    if (auto it = m_users.find(key); it != m_users.end() && now - it->second.second < kUserCacheAge)
        return it->second.first;
    QSqlDatabase db = m_connection.database();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(kIsUser);
    query.addBindValue(q(name));
    if (!query.exec() || !query.next()) return sql::error("cannot read T_USER", query.lastError());
    const bool known = query.value(0).toLongLong() > 0;
    // A failed query returns before this point, so errors are never cached and the next call asks
    // the table again.
    if (m_users.size() >= kMaxCachedNames) m_users.clear();
    m_users[key] = {known, now};
    return known;
}

Result<SenderUsage::Charge> OfflineItems::chargeSender(const StoredItem& item) {
    // Sender names are compared as code-page text in upper case, the same way the table's SENDERID
    // column is matched.
    const std::string text = m_cp.fromWire(item.senderId);
    const std::string upper = upperAscii(text);
    const std::int64_t cost = costOf(item);
    const std::int64_t limit = m_offlineLimits.maxSenderBytes;
    // The shared SenderUsage answers first; Unknown means it holds no count for this sender yet.
    SenderUsage::Charge c = m_senders->charge(upper, cost, limit);
    if (c.kind != SenderUsage::Charge::Kind::Unknown) return c;
    QSqlDatabase db = m_connection.database();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(kSenderUsage);
    query.addBindValue(q(text));
    if (!query.exec() || !query.next()) return sql::error("cannot read undelivered items", query.lastError());
    // The second charge passes the sender's current total from the table; a sender with no rows
    // gets a NULL SUM, which reads as 0.
    return m_senders->charge(upper, cost, limit, query.value(0).toLongLong());
}

Result<std::string> OfflineItems::admit(const StoredItem& item, const std::string& receiver,
                                        bool& senderFull) {
    senderFull = false;
    const std::string text = m_cp.fromWire(receiver);
    const std::string upper = upperAscii(text);
    // A database error is passed on as an error, while an unknown name is a refusal.
    auto known = isUser(text);
    if (!known) return Error{known.error()};
    if (!known.value()) return "\"" + m_cp.fromWire(receiver) + "\" is not a user of the directory";
    // The receiver's usage is read from the table only on a cache miss and is counted in memory
    // from then on.
    auto it = m_usage.find(upper);
    if (it == m_usage.end()) {
        QSqlDatabase db = m_connection.database();
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(kReceiverUsage);
        query.addBindValue(q(text));
        if (!query.exec() || !query.next()) return sql::error("cannot read undelivered items", query.lastError());
        if (m_usage.size() >= kMaxCachedNames) m_usage.clear();
        it = m_usage.emplace(upper, Usage{query.value(0).toLongLong(), query.value(1).toLongLong()}).first;
    }
    Usage& u = it->second;
    const std::int64_t cost = costOf(item);
    // For example, with maxItems 100 and 100 items held, 100 + 1 > 100 refuses the item; a limit
    // of 0 skips its check.
    if ((m_offlineLimits.maxItems > 0 && u.items + 1 > m_offlineLimits.maxItems) ||
        (m_offlineLimits.maxBytes > 0 && u.bytes + cost > m_offlineLimits.maxBytes))
        return "the offline store of \"" + m_cp.fromWire(receiver) + "\" is full (" + std::to_string(u.items) +
               " items, " + std::to_string(u.bytes / 1024) + " KB)";
    // Then the sender's share of the whole store: one account sending to
    // every user would otherwise fill the disk within the receivers' limits.
    if (m_offlineLimits.maxSenderBytes > 0) {
        auto charged = chargeSender(item);
        if (!charged) return Error{charged.error()};
        if (charged->kind == SenderUsage::Charge::Kind::Over) {
            senderFull = true;
            return "the offline store holds " + std::to_string(charged->held / 1024) + " KB from \"" +
                   m_cp.fromWire(item.senderId) + "\", its limit";
        }
    }
    // The receiver's counts grow only once both checks pass, so a refused item never counts
    // against him.
    ++u.items;
    u.bytes += cost;
    // An empty string means the item may be stored; a non-empty one is the reason for refusing it.
    return std::string();
}

Result<std::vector<std::string>> OfflineItems::storeRequests(const std::vector<StoreRequest>& requests) {
    QSqlDatabase db = m_connection.database();
    std::vector<std::string> refused;
    // What may be stored is decided first (reads only), then written in one
    // transaction.
    std::vector<std::pair<const StoredItem*, const std::string*>> rows;
    // Items refused by their sender's limit, per sender: a "multchat" to
    // every user is one line, not one per receiver.
    struct Refusals {
        int count = 0;
        std::string why;  // the last reason
    };
    // Keyed by the sender's code-page text, so every refusal from one sender collapses into a
    // single line.
    std::map<std::string, Refusals> bySender;
    for (const StoreRequest& r : requests) {
        // The receiver is taken by reference so rows can keep a pointer to it; the strings live in
        // `requests`, which outlives this call.
        auto consider = [&](const std::string& receiver) -> Result<Ok> {
            bool senderFull = false;
            auto why = admit(*r.item, receiver, senderFull);
            if (!why) return Error{why.error()};
            if (senderFull) {
                Refusals& f = bySender[m_cp.fromWire(r.item->senderId)];
                ++f.count;
                f.why = why.value();
            } else if (!why.value().empty()) {
                refused.push_back("an item from \"" + m_cp.fromWire(r.item->senderId) + "\" was not stored: " + why.value());
            } else {
                // Only admitted rows are kept; nothing is written until every request has been
                // decided.
                rows.emplace_back(r.item.get(), &receiver);
            }
            return Ok{};
        };
        // A request without a receiver list goes to its item's own receiverId.
        if (r.receivers.empty()) {
            auto done = consider(r.item->receiverId);
            if (!done) return Error{done.error()};
        }
        for (const std::string& receiver : r.receivers) {
            auto done = consider(receiver);
            if (!done) return Error{done.error()};
        }
    }
    // Each line gives how many items the sender lost and the last reason, for example "3 items
    // from ... not stored: ...".
    for (const auto& [sender, f] : bySender)
        refused.push_back(std::to_string(f.count) + (f.count == 1 ? " item" : " items") + " from \"" +
                          sender + "\" not stored: " + f.why);
    auto insertRow = [&](const StoredItem& it, const std::string& receiver) -> Result<Ok> {
        // Pointer identity shows the receiver is the item's own field, so the item is stored
        // without a copy.
        if (&receiver == &it.receiverId) return storeItem(it);
        StoredItem copy = it;
        copy.receiverId = receiver;
        return storeItem(copy);
    };
    // If any insert fails, the whole batch is rolled back and retried below.
    auto all = sql::inTransaction<Ok>(db, [&]() -> Result<Ok> {
        for (const auto& [it, receiver] : rows) {
            auto r = insertRow(*it, *receiver);
            if (!r) return r;
        }
        return Ok{};
    });
    if (all) return refused;
    // The counts made by admit included rows that were rolled back, so they are dropped and will
    // be read fresh from the table.
    m_usage.clear();  // counted what was rolled back
    m_senders->forgetAll();
    std::size_t lost = 0;
    std::string last;
    // Each row is retried on its own, outside a transaction, so one failing row does not stop the
    // rest; only the last error is reported.
    for (const auto& [it, receiver] : rows) {
        auto r = insertRow(*it, *receiver);
        if (!r) {
            ++lost;
            last = r.error();
        }
    }
    // A fallback with no losses reports only the refusals, as if the transaction had succeeded.
    if (lost == 0) return refused;
    return Error{std::to_string(lost) + " undelivered item(s) lost: " + last};
}

Result<std::vector<StoredItem>> OfflineItems::readItems(const std::string& receiver, std::int64_t afterId, int limit) {
    QSqlDatabase db = m_connection.database();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // The kItemColumns prefix keeps the column positions readItem expects.
    query.prepare(QString(kItemColumns) + kReceiverItemsAfterWhere);
    query.addBindValue(q(receiver));
    query.addBindValue(static_cast<qlonglong>(afterId));
    query.addBindValue(limit);
    if (!query.exec()) return sql::error("cannot read undelivered items", query.lastError());
    std::vector<StoredItem> items;
    while (query.next()) items.push_back(readItem(query));
    return items;
}

Result<Ok> OfflineItems::deleteItems(const std::vector<std::int64_t>& ids) {
    // An empty list touches neither the database nor the caches.
    if (ids.empty()) return Ok{};
    // The caches are dropped before deleting, so even a failed or partial delete leaves no stale
    // count behind.
    m_usage.clear();
    m_senders->forgetAll();
    QSqlDatabase db = m_connection.database();
    return sql::inTransaction<Ok>(db, [&]() -> Result<Ok> {
        QSqlQuery del(db);
        del.prepare(kDeleteItem);
        // One prepared statement is reused; each exec consumes the single value bound just before
        // it.
        for (std::int64_t id : ids) {
            del.addBindValue(static_cast<qlonglong>(id));
            if (!del.exec()) return sql::error("cannot delete undelivered items", del.lastError());
        }
        return Ok{};
    });
}

Result<std::vector<StoredItem>> OfflineItems::takeItems(const std::string& receiver) {
    QSqlDatabase db = m_connection.database();
    // Reading and deleting run in one transaction, so the items returned are exactly the rows
    // removed.
    return sql::inTransaction<std::vector<StoredItem>>(db, [&]() -> Result<std::vector<StoredItem>> {
        std::vector<StoredItem> items;
        {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            query.prepare(QString(kItemColumns) + kReceiverItemsWhere);
            query.addBindValue(q(receiver));
            if (!query.exec()) return sql::error("cannot read undelivered items", query.lastError());
            while (query.next()) items.push_back(readItem(query));
        }
        // When nothing was found, the caches are kept, since no counts changed.
        if (items.empty()) return items;
        m_usage.clear();
        m_senders->forgetAll();
        // The reading query's scope has closed before the delete statement is prepared.
        QSqlQuery del(db);
        del.prepare(kDeleteItem);
        for (const StoredItem& it : items) {
            del.addBindValue(static_cast<qlonglong>(it.id));
            if (!del.exec()) return sql::error("cannot delete undelivered items", del.lastError());
        }
        return items;
    });
}

Result<std::vector<StoredItem>> OfflineItems::allItems() {
    QSqlDatabase db = m_connection.database();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QString(kItemColumns) + kAllItemsOrder))
        return sql::error("cannot read undelivered items", query.lastError());
    std::vector<StoredItem> items;
    while (query.next()) items.push_back(readItem(query));
    return items;
}

// The set drops duplicate stored names.
Result<std::set<std::string>> OfflineItems::fileOfferNames() {
    QSqlDatabase db = m_connection.database();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(kFileOfferNames))
        return sql::error("cannot read the stored file offers", query.lastError());
    std::set<std::string> names;
    while (query.next()) names.insert(s(query.value(0)));
    return names;
}

Result<OfflineItems::Conversion> OfflineItems::convertStoredTexts(bool encrypt, const common::StringCipher& cipher) {
    QSqlDatabase db = m_connection.database();
    return sql::inTransaction<Conversion>(db, [&]() -> Result<Conversion> {
        std::vector<StoredItem> rows;
        {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            if (!query.exec(QString(kItemColumns) + kTextItemsWhere))
                return sql::error("cannot read stored texts", query.lastError());
            while (query.next()) rows.push_back(readItem(query));
        }
        QSqlQuery update(db);
        update.prepare(kUpdateItemText);
        Conversion done;
        // Rows come through readItem, so msg holds the exact bytes from RAWFIELDS when present.
        for (StoredItem& it : rows) {
            if (encrypt) {
                std::string next = cipher.encryptBytes(it.msg);
                // Encrypted text longer than 65535 bytes is counted in keptPlain and its row is
                // left as it was.
                if (next.size() > 0xFFFF) {
                    ++done.keptPlain;
                    continue;
                }
                it.msg = std::move(next);
            } else {
                auto plain = cipher.decryptBytes(it.msg);
                // A text that is not cipher text was never encrypted: it stays.
                if (!plain) continue;
                // Only rows whose text decrypts are rewritten and counted as converted.
                it.msg = std::move(plain).value();
            }
            // RAWFIELDS is recomputed with the new text, because cipher bytes may not survive the
            // code page.
            update.addBindValue(storedText(it.msg));
            update.addBindValue(rawFieldsOf(it));
            update.addBindValue(static_cast<qlonglong>(it.id));
            // Any failed update returns an error, which leaves every row unchanged.
            if (!update.exec()) return sql::error("cannot convert a stored text", update.lastError());
            ++done.converted;
        }
        return done;
    });
}

}  // namespace kiv::server
