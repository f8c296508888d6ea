#pragma once

#include <QSqlQuery>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/CodePage.h"
#include "common/MessageRecords.h"
#include "common/Result.h"
#include "common/SessionRecords.h"
#include "common/StringCipher.h"

namespace kiv::server {

// Where the directory database is: the config key "Database".
struct DbConfig {
    enum class Kind { SQLite, PostgreSQL, ODBC };
    Kind kind = Kind::SQLite;
    std::string sqlitePath;        // SQLite: a file, or the URI of a database in memory
    bool inMemory = false;         // SQLite ":memory:", shared by the connections of this configuration
    std::string host = "127.0.0.1";  // PostgreSQL
    int port = 5432;
    std::string user, password, databaseName;
    std::string odbcConnection;    // ODBC: the text after "odbc:"

    // "file.db" (relative to home), "/abs/file.db", ":memory:" (for tests), "postgresql://user:pass@host:port/db",
    // "odbc:<connection string>" (a DSN name alone or DRIVER=...;Database=...).
    static common::Result<DbConfig> parse(const std::string& value, const std::string& home);
    std::string describe() const;
};

// One user as the sign-in check needs it.
struct UserAccount {
    std::string userLog, firstName, passWd, deptId, rights, groupName;
    bool disabled = false;
};

// One row of T_UNDELIVEMSG. The texts are the exact bytes of the record's
// fields as they arrived (wire bytes in the code page, whatever they are):
// the data layer keeps them byte for byte (see storeItem).
struct StoredItem {
    std::int64_t id = 0;
    std::string msgType;  // "MSG", "MULTIMSG", "FILE"
    std::string senderId, senderName, receiverId, receiverName, msg, sendTime;
    std::string fileName, regFileName, multiChatId, members;
    bool operator==(const StoredItem&) const = default;
};

// Items the server asks to store: one item for its own receiver or, when
// `receivers` is not empty, once for each of them (a multi-person chat kept
// once in memory whatever the number of its receivers).
struct StoreRequest {
    std::shared_ptr<const StoredItem> item;
    std::vector<std::string> receivers;
};

// What the offline store holds for one receiver at most. 0: no limit.
struct OfflineLimits {
    std::int64_t maxItems = 0;
    std::int64_t maxBytes = 0;  // of stored texts (message and member list) plus 256 a row
};

// A department or user row as the administration and the demo seed write them.
struct DepartmentRow {
    std::int64_t id = 0;
    std::string groupName, rights;
};
struct UserRow {
    std::int64_t id = 0;
    std::string deptName;  // looked up from T_GROUP when read; not stored
    std::string userLog, firstName, lastName, passWd, deptId, rights, gender, jobTitle, email, address, postCode,
        handSet, phone, state, city, fax, birthday, remark;
    bool disabled = false;
};

// The server's data layer: one Qt SQL connection and every statement the
// server runs. All values are bound as parameters. An object belongs to the
// thread that opened it (Qt SQL connections are per thread); the server runs
// them on its database threads, never on network threads.
class ServerDatabase {
public:
    // Opens a connection under a name unique in the process. `cp` is the
    // code page of the wire, in which stored items' bytes are read as text.
    static common::Result<std::unique_ptr<ServerDatabase>> open(const DbConfig& config, const std::string& connectionName,
                                                                const common::CodePage& cp = common::CodePage::utf8());
    ~ServerDatabase();
    ServerDatabase(const ServerDatabase&) = delete;
    ServerDatabase& operator=(const ServerDatabase&) = delete;

    // Creates T_USER, T_GROUP and T_UNDELIVEMSG when they are missing, and
    // adds the column of exact bytes to a T_UNDELIVEMSG that lacks it.
    common::Result<common::Ok> ensureSchema();

    // The first user (by ID) whose UserLog equals `name` exactly, with the
    // name of its department; nullopt when there is none.
    common::Result<std::optional<UserAccount>> findUser(const std::string& name);

    // One line per enabled user: 19 TAB-separated fields, CR LF after each.
    common::Result<std::string> directoryText();

    // The updates of "chgpass" and "chginfo", each in a transaction. A
    // birthday that is not a date leaves the stored birthday as it is and the
    // other details are stored; changeDetails then returns a note saying so.
    common::Result<common::Ok> changePassword(const std::string& userLog, const std::string& password);
    common::Result<std::optional<std::string>> changeDetails(const common::ChgInfoRecord& info);

    // The offline store. Each field is stored as text in the code page
    // (what the console and other tools read, and what the replay matches
    // the receiver by). When a field's bytes would not come back the same
    // from that text (bytes that are not valid in the code page), the row
    // also keeps every field's exact bytes in RAWFIELDS, and reading the row
    // gives those back. Rows without RAWFIELDS are read from the texts.
    common::Result<common::Ok> storeItem(const StoredItem& item);
    // Stores what the server could not deliver, in one transaction, under
    // the store's rules: nothing for a receiver that is not a user of the
    // directory (letter case ignored), nothing beyond a receiver's
    // OfflineLimits. Returns one line per item refused. When the transaction
    // fails the items are stored one by one, so that one bad item does not
    // cost the others; the error names how many were lost.
    common::Result<std::vector<std::string>> storeRequests(const std::vector<StoreRequest>& requests);
    void setOfflineLimits(OfflineLimits limits) { m_offlineLimits = limits; }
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

    // Administration.
    common::Result<std::vector<DepartmentRow>> departments();  // in key order
    common::Result<std::vector<UserRow>> users();              // in key order, with deptName
    common::Result<std::int64_t> addDepartment(const DepartmentRow& d);
    common::Result<common::Ok> updateDepartment(const DepartmentRow& d);
    // Adds (id 0) or updates a department and gives all its users its rights,
    // in one transaction. Returns the department's key.
    common::Result<std::int64_t> saveDepartment(const DepartmentRow& d);
    // Gives every user of the department the department's rights.
    common::Result<common::Ok> overwriteDepartmentRights(std::int64_t deptId, const std::string& rights);
    common::Result<std::int64_t> countDepartmentUsers(std::int64_t deptId);
    common::Result<common::Ok> deleteDepartment(std::int64_t deptId);
    // In one transaction: the users move to `toDeptId` and the department goes.
    common::Result<common::Ok> moveUsersAndDeleteDepartment(std::int64_t deptId, std::int64_t toDeptId);
    // In one transaction: the department and all its users go.
    common::Result<common::Ok> deleteDepartmentWithUsers(std::int64_t deptId);
    common::Result<std::int64_t> addUser(const UserRow& u);
    common::Result<common::Ok> updateUser(const UserRow& u);
    common::Result<common::Ok> deleteUser(std::int64_t id);
    // True when another user (not `exceptId`) has this sign-in name, letter case ignored.
    common::Result<bool> userLogTaken(const std::string& userLog, std::int64_t exceptId);
    common::Result<std::int64_t> countUsers();

    // Fills an empty directory with the demo company; does nothing when users exist.
    common::Result<bool> seedDemo();

    // Adds `count` users for load tests in one transaction with one prepared
    // statement: sign-in names prefix1 .. prefixN, passwords passwordPrefix1
    // .. passwordPrefixN, spread over `departments` departments (at least 1)
    // that are added first. Returns the number of users added.
    common::Result<std::int64_t> seedUsers(std::int64_t count, const std::string& prefix,
                                           const std::string& passwordPrefix, int departments = 10);

    // Raw access for tests and administration of the same connection.
    const std::string& connectionName() const { return m_name; }

private:
    ServerDatabase(std::string name, DbConfig::Kind kind, const common::CodePage& cp)
        : m_name(std::move(name)), m_kind(kind), m_cp(cp) {}
    StoredItem readItem(const QSqlQuery& query) const;  // from the columns of kItemColumns
    // A field's bytes as the text stored in its column.
    QString storedText(const std::string& bytes) const;
    // The item's RAWFIELDS value: null when its texts hold its bytes exactly.
    QVariant rawFieldsOf(const StoredItem& item) const;
    // Binds the item's fields as text, then RAWFIELDS.
    void bindItem(QSqlQuery& query, const StoredItem& item) const;

    std::string m_name;
    DbConfig::Kind m_kind;
    const common::CodePage m_cp;
    bool m_postgres = false;
    // The store's rules for one item and receiver: empty when it may be
    // stored, else why not. Counts it in the receiver's usage when it may.
    common::Result<std::string> admit(const StoredItem& item, const std::string& receiver);
    common::Result<bool> isUser(const std::string& name);  // letter case ignored

    struct Usage {
        std::int64_t items = 0, bytes = 0;
    };
    OfflineLimits m_offlineLimits;
    // Per receiver (upper case), what the store holds: read from the table
    // the first time, then counted. Stores and replays of one receiver run
    // on one database thread, so this connection's count stays right;
    // forgotten when rows are deleted. Bounded: cleared when it grows large.
    std::unordered_map<std::string, Usage> m_usage;
    // Whether a name is a user of the directory, with when that was read.
    std::unordered_map<std::string, std::pair<bool, std::chrono::steady_clock::time_point>> m_users;

    // Statements of every sign-in, prepared once per connection.
    std::unique_ptr<QSqlQuery> m_findUser;
    std::unique_ptr<QSqlQuery> m_groupById;
};

// The date text of a Birthday value: "YYYY-MM-DD", with " hh:mm:ss" when the
// time is not midnight; empty for an empty or unreadable value.
std::string birthdayText(const std::string& stored);
// Reads a birthday text as a client sends it: year first ("1990-12-25",
// "1990/12/25"), month/day/year ("12/25/1990") or day.month.year
// ("25.12.1990"), each with an optional time; nullopt when it is not a date.
std::optional<std::string> parseBirthday(const std::string& text);

}  // namespace kiv::server
