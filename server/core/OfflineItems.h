#pragma once

#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/CodePage.h"
#include "common/Result.h"
#include "common/StringCipher.h"
#include "server/core/SenderUsage.h"
#include "server/core/SqlConnection.h"
#include "server/core/StoredItem.h"

namespace kiv::server {

// The offline store (T_UNDELIVEMSG) on one connection: what the server could
// not deliver, stored under the store's rules, read back for the replay and
// deleted once delivered. Each field is stored as text in the code page
// (what the console and other tools read, and what the replay matches the
// receiver by). When a field's bytes would not come back the same from that
// text (bytes that are not valid in the code page), the row also keeps every
// field's exact bytes in RAWFIELDS, and reading the row gives those back.
// Rows without RAWFIELDS are read from the texts. Belongs to the thread of
// its connection.
class OfflineItems {
public:
    // `cp` is the code page of the wire, in which stored items' bytes are
    // read as text.
    OfflineItems(const SqlConnection& connection, const common::CodePage& cp) : m_connection(connection), m_cp(cp) {}

    common::Result<common::Ok> storeItem(const StoredItem& item);
    // Stores what the server could not deliver, in one transaction, under
    // the store's rules: nothing for a receiver that is not a user of the
    // directory (letter case ignored), nothing beyond a receiver's or a
    // sender's OfflineLimits. Returns one line per item refused (one per
    // sender for items refused by the sender's limit). When the transaction
    // fails the items are stored one by one, so that one bad item does not
    // cost the others; the error names how many were lost.
    common::Result<std::vector<std::string>> storeRequests(const std::vector<StoreRequest>& requests);
    void setOfflineLimits(OfflineLimits limits) { m_offlineLimits = limits; }
    // The senders' counts, shared with the other connections that store
    // (a connection keeps its own until given one).
    void shareSenderUsage(std::shared_ptr<SenderUsage> usage) { m_senders = std::move(usage); }
    // Up to `limit` items for `receiver` (letter case ignored) whose key is
    // above `afterId`, in storing order.
    common::Result<std::vector<StoredItem>> readItems(const std::string& receiver, std::int64_t afterId, int limit);
    // Deletes the rows with these keys, in one transaction.
    common::Result<common::Ok> deleteItems(const std::vector<std::int64_t>& ids);
    // Reads the items for `receiver` (letter case ignored, in storing order)
    // and deletes exactly those rows by key, in one transaction.
    common::Result<std::vector<StoredItem>> takeItems(const std::string& receiver);
    common::Result<std::vector<StoredItem>> allItems();
    // The stored names (REGFILENAME) of every file offer still waiting.
    common::Result<std::set<std::string>> fileOfferNames();

    // Encrypts (or decrypts) the MSG text of every "MSG" and "MULTIMSG" row
    // in one transaction. On any error nothing is changed. A text whose
    // cipher text would not fit in a record (65535 bytes) stays plain: a
    // client shows a text that does not decrypt as it stands, while one that
    // cannot be sent at all would never be delivered.
    struct Conversion {
        int converted = 0;
        int keptPlain = 0;  // too long to be sent encrypted
    };
    common::Result<Conversion> convertStoredTexts(bool encrypt, const common::StringCipher& cipher);

private:
    StoredItem readItem(const QSqlQuery& query) const;  // from the columns of kItemColumns
    // A field's bytes as the text stored in its column.
    QString storedText(const std::string& bytes) const;
    // The item's RAWFIELDS value: null when its texts hold its bytes exactly.
    QVariant rawFieldsOf(const StoredItem& item) const;
    // Binds the item's fields as text, then RAWFIELDS.
    void bindItem(QSqlQuery& query, const StoredItem& item) const;
    // The store's rules for one item and receiver: empty when it may be
    // stored, else why not. Counts it in the receiver's and the sender's
    // usage when it may. `senderFull` is set when the sender's limit refused it.
    common::Result<std::string> admit(const StoredItem& item, const std::string& receiver, bool& senderFull);
    // Charges the item to its sender (SenderUsage), reading the sender's
    // count from the table when it is not known yet.
    common::Result<SenderUsage::Charge> chargeSender(const StoredItem& item);
    common::Result<bool> isUser(const std::string& name);  // letter case ignored

    const SqlConnection& m_connection;
    const common::CodePage m_cp;

    struct Usage {
        std::int64_t items = 0, bytes = 0;
    };
    OfflineLimits m_offlineLimits;
    std::shared_ptr<SenderUsage> m_senders = std::make_shared<SenderUsage>();
    // Per receiver (upper case), what the store holds: read from the table
    // the first time, then counted. Stores and replays of one receiver run
    // on one database thread, so this connection's count stays right;
    // forgotten when rows are deleted. Bounded: cleared when it grows large.
    std::unordered_map<std::string, Usage> m_usage;
    // Whether a name is a user of the directory, with when that was read.
    std::unordered_map<std::string, std::pair<bool, std::chrono::steady_clock::time_point>> m_users;
};

}  // namespace kiv::server
