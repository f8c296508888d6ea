#pragma once

#include <QSqlQuery>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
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
    std::string sqlitePath;        // SQLite
    std::string host = "127.0.0.1";  // PostgreSQL
    int port = 5432;
    std::string user, password, databaseName;
    std::string odbcConnection;    // ODBC: the text after "odbc:"

    // "file.db" (relative to home), "/abs/file.db", "postgresql://user:pass@host:port/db",
    // "odbc:<connection string>" (a DSN name alone or DRIVER=...;Database=...).
    static common::Result<DbConfig> parse(const std::string& value, const std::string& home);
    std::string describe() const;
};

// One user as the sign-in check needs it.
struct UserAccount {
    std::string userLog, firstName, passWd, deptId, rights, groupName;
    bool disabled = false;
};

// One row of T_UNDELIVEMSG.
struct StoredItem {
    std::int64_t id = 0;
    std::string msgType;  // "MSG", "MULTIMSG", "FILE"
    std::string senderId, senderName, receiverId, receiverName, msg, sendTime;
    std::string fileName, regFileName, multiChatId, members;
    bool operator==(const StoredItem&) const = default;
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
    // Opens a connection under a name unique in the process.
    static common::Result<std::unique_ptr<ServerDatabase>> open(const DbConfig& config, const std::string& connectionName);
    ~ServerDatabase();
    ServerDatabase(const ServerDatabase&) = delete;
    ServerDatabase& operator=(const ServerDatabase&) = delete;

    // Creates T_USER, T_GROUP and T_UNDELIVEMSG when they are missing.
    common::Result<common::Ok> ensureSchema();

    // The first user (by ID) whose UserLog equals `name` exactly, with the
    // name of its department; nullopt when there is none.
    common::Result<std::optional<UserAccount>> findUser(const std::string& name);

    // One line per enabled user: 19 TAB-separated fields, CR LF after each.
    common::Result<std::string> directoryText();

    // The updates of "chgpass" and "chginfo", each in a transaction. An
    // unreadable birthday makes the update fail (nothing is changed).
    common::Result<common::Ok> changePassword(const std::string& userLog, const std::string& password);
    common::Result<common::Ok> changeDetails(const common::ChgInfoRecord& info);

    // The offline store.
    common::Result<common::Ok> storeItem(const StoredItem& item);
    // Stores many in one transaction. When that fails they are stored one by
    // one, so that one bad item does not cost the others; the error names
    // how many were lost.
    common::Result<common::Ok> storeItems(const std::vector<StoredItem>& items);
    // Reads the items for `receiver` (letter case ignored, in storing order)
    // and deletes exactly those rows by key, in one transaction.
    common::Result<std::vector<StoredItem>> takeItems(const std::string& receiver);
    common::Result<std::vector<StoredItem>> allItems();
    // The stored names (REGFILENAME) of every file offer still waiting.
    common::Result<std::set<std::string>> fileOfferNames();

    // Encrypts (or decrypts) the MSG text of every "MSG" and "MULTIMSG" row
    // in one transaction; returns the number of rows converted. On any error
    // nothing is changed.
    common::Result<int> convertStoredTexts(bool encrypt, const common::StringCipher& cipher,
                                           const common::CodePage& cp);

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
    ServerDatabase(std::string name, DbConfig::Kind kind) : m_name(std::move(name)), m_kind(kind) {}

    std::string m_name;
    DbConfig::Kind m_kind;
    bool m_postgres = false;
    // Statements of every sign-in, prepared once per connection.
    std::unique_ptr<QSqlQuery> m_findUser;
    std::unique_ptr<QSqlQuery> m_groupById;
};

// The date text of a Birthday value: "YYYY-MM-DD", with " hh:mm:ss" when the
// time is not midnight; empty for an empty or unreadable value.
std::string birthdayText(const std::string& stored);
// Reads a birthday text as a client sends it ("YYYY-MM-DD" with an optional
// time, or "YYYY/MM/DD"); nullopt when it is not a date.
std::optional<std::string> parseBirthday(const std::string& text);

}  // namespace kiv::server
