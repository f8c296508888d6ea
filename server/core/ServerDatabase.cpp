#include "server/core/ServerDatabase.h"

#include <QDate>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <array>
#include <filesystem>
#include <map>

namespace kiv::server {

using common::Error;
using common::Ok;
using common::Result;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QVariant& v) { return v.isNull() ? std::string() : v.toString().toStdString(); }

Error sqlError(const QString& what, const QSqlError& e) {
    return Error{what.toStdString() + ": " + e.text().toStdString()};
}

// Statements with a variant per engine only where the dialect differs.
constexpr const char* kCreateUserSqlite =
    "CREATE TABLE T_USER (ID INTEGER PRIMARY KEY AUTOINCREMENT, UserLog TEXT, FirstName TEXT, LastName TEXT, "
    "PassWd TEXT, DeptID TEXT, Rights TEXT, Gender TEXT, JobTitle TEXT, EMail TEXT, Address TEXT, PostCode TEXT, "
    "HandSet TEXT, Phone TEXT, State TEXT, City TEXT, Disable INTEGER NOT NULL DEFAULT 0, Fax TEXT, Birthday TEXT, "
    "Remark TEXT)";
constexpr const char* kCreateUserPg =
    "CREATE TABLE T_USER (ID SERIAL PRIMARY KEY, UserLog TEXT, FirstName TEXT, LastName TEXT, "
    "PassWd TEXT, DeptID TEXT, Rights TEXT, Gender TEXT, JobTitle TEXT, EMail TEXT, Address TEXT, PostCode TEXT, "
    "HandSet TEXT, Phone TEXT, State TEXT, City TEXT, Disable INTEGER NOT NULL DEFAULT 0, Fax TEXT, Birthday TEXT, "
    "Remark TEXT)";
constexpr const char* kCreateGroupSqlite =
    "CREATE TABLE T_GROUP (ID INTEGER PRIMARY KEY AUTOINCREMENT, GroupName TEXT, Rights TEXT)";
constexpr const char* kCreateGroupPg = "CREATE TABLE T_GROUP (ID SERIAL PRIMARY KEY, GroupName TEXT, Rights TEXT)";
constexpr const char* kCreateMsgSqlite =
    "CREATE TABLE T_UNDELIVEMSG (ID INTEGER PRIMARY KEY AUTOINCREMENT, SENDERID TEXT, SENDERNAME TEXT, "
    "RECEIVERID TEXT, RECEIVERNAME TEXT, MSG TEXT, MSGTYPE TEXT, SENDTIME TEXT, FILENAME TEXT, REGFILENAME TEXT, "
    "MultiChatID TEXT, MEMBERS TEXT, RAWFIELDS BLOB)";
constexpr const char* kCreateMsgPg =
    "CREATE TABLE T_UNDELIVEMSG (ID SERIAL PRIMARY KEY, SENDERID TEXT, SENDERNAME TEXT, "
    "RECEIVERID TEXT, RECEIVERNAME TEXT, MSG TEXT, MSGTYPE TEXT, SENDTIME TEXT, FILENAME TEXT, REGFILENAME TEXT, "
    "MultiChatID TEXT, MEMBERS TEXT, RAWFIELDS BYTEA)";
constexpr const char* kCreateMsgIndex =
    "CREATE INDEX IX_UNDELIVEMSG_RECEIVER ON T_UNDELIVEMSG (UPPER(RECEIVERID))";

// Every sign-in looks its user up by name.
constexpr const char* kCreateUserIndex = "CREATE INDEX IF NOT EXISTS IX_USER_USERLOG ON T_USER (UserLog)";
// The offline store asks whether a receiver is a user, letter case ignored.
constexpr const char* kCreateUserUpperIndex = "CREATE INDEX IF NOT EXISTS IX_USER_USERLOG_UPPER ON T_USER (UPPER(UserLog))";
constexpr const char* kFindUser =
    "SELECT UserLog, FirstName, PassWd, DeptID, Rights, Disable FROM T_USER WHERE UserLog = ? ORDER BY ID";
constexpr const char* kGroupById = "SELECT GroupName FROM T_GROUP WHERE ID = ?";
constexpr const char* kAllGroups = "SELECT ID, GroupName FROM T_GROUP";
constexpr const char* kDirectoryUsers =
    "SELECT UserLog, FirstName, LastName, DeptID, Gender, JobTitle, EMail, Address, PostCode, HandSet, Phone, "
    "State, City, Birthday, Remark, Fax FROM T_USER WHERE Disable = 0 ORDER BY ID";
constexpr const char* kChangePassword = "UPDATE T_USER SET PassWd = ? WHERE UserLog = ?";
// The exact bytes of a stored item's fields, for rows whose texts cannot
// hold them (added to tables made before the column existed).
constexpr const char* kProbeRawFields = "SELECT RAWFIELDS FROM T_UNDELIVEMSG WHERE 1 = 0";
constexpr const char* kAddRawFieldsSqlite = "ALTER TABLE T_UNDELIVEMSG ADD COLUMN RAWFIELDS BLOB";
constexpr const char* kAddRawFieldsPg = "ALTER TABLE T_UNDELIVEMSG ADD COLUMN RAWFIELDS BYTEA";
constexpr const char* kStoreItem =
    "INSERT INTO T_UNDELIVEMSG (SENDERID, SENDERNAME, RECEIVERID, RECEIVERNAME, MSG, MSGTYPE, SENDTIME, FILENAME, "
    "REGFILENAME, MultiChatID, MEMBERS, RAWFIELDS) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kItemColumns =
    "SELECT ID, MSGTYPE, SENDERID, SENDERNAME, RECEIVERID, RECEIVERNAME, MSG, SENDTIME, FILENAME, REGFILENAME, "
    "MultiChatID, MEMBERS, RAWFIELDS FROM T_UNDELIVEMSG";
constexpr const char* kDeleteItem = "DELETE FROM T_UNDELIVEMSG WHERE ID = ?";
constexpr const char* kTextItemsWhere = " WHERE MSGTYPE = 'MSG' OR MSGTYPE = 'MULTIMSG' ORDER BY ID";
constexpr const char* kUpdateItemText = "UPDATE T_UNDELIVEMSG SET MSG = ?, RAWFIELDS = ? WHERE ID = ?";
constexpr const char* kAddGroup = "INSERT INTO T_GROUP (GroupName, Rights) VALUES (?, ?)";
constexpr const char* kAddUser =
    "INSERT INTO T_USER (UserLog, FirstName, LastName, PassWd, DeptID, Rights, Gender, JobTitle, EMail, Address, "
    "PostCode, HandSet, Phone, State, City, Disable, Fax, Birthday, Remark) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kCountUsers = "SELECT COUNT(*) FROM T_USER";

// The fields of a stored item in their column order, for RAWFIELDS.
std::array<std::string StoredItem::*, 10> rawFieldOrder() {
    return {&StoredItem::senderId,  &StoredItem::senderName, &StoredItem::receiverId,  &StoredItem::receiverName,
            &StoredItem::msg,       &StoredItem::sendTime,   &StoredItem::fileName,    &StoredItem::regFileName,
            &StoredItem::multiChatId, &StoredItem::members};
}

// RAWFIELDS: for each field in rawFieldOrder(), a 32-bit little-endian
// length and the bytes.
QByteArray packRawFields(const StoredItem& it) {
    QByteArray out;
    for (auto field : rawFieldOrder()) {
        const std::string& v = it.*field;
        const auto n = static_cast<std::uint32_t>(v.size());
        for (int k = 0; k < 4; ++k) out.append(static_cast<char>((n >> (8 * k)) & 0xFF));
        out.append(v.data(), static_cast<qsizetype>(v.size()));
    }
    return out;
}

bool unpackRawFields(const QByteArray& in, StoredItem& it) {
    StoredItem out = it;
    qsizetype pos = 0;
    for (auto field : rawFieldOrder()) {
        if (in.size() - pos < 4) return false;
        std::uint32_t n = 0;
        for (int k = 0; k < 4; ++k) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[pos + k])) << (8 * k);
        pos += 4;
        if (static_cast<std::uint64_t>(in.size() - pos) < n) return false;
        out.*field = std::string(in.constData() + pos, n);
        pos += static_cast<qsizetype>(n);
    }
    if (pos != in.size()) return false;
    it = std::move(out);
    return true;
}

// Runs `body` inside a transaction: committed when it succeeds, rolled back
// when it fails.
template <class T, class F>
Result<T> inTransaction(QSqlDatabase& db, F&& body) {
    if (!db.transaction()) return sqlError("cannot begin a transaction", db.lastError());
    Result<T> r = body();
    if (!r.ok()) {
        db.rollback();
        return r;
    }
    if (!db.commit()) {
        const Error e = sqlError("commit failed", db.lastError());
        db.rollback();
        return e;
    }
    return r;
}

// The key of the row an INSERT just added. Drivers that cannot tell (some
// ODBC drivers) fall back to the largest key, which is the new one while
// keys only grow.
Result<std::int64_t> newKey(QSqlDatabase& db, const QSqlQuery& insert, const char* table) {
    const QVariant id = insert.lastInsertId();
    if (id.isValid() && !id.isNull()) return static_cast<std::int64_t>(id.toLongLong());
    QSqlQuery max(db);
    if (!max.exec(QString("SELECT MAX(ID) FROM ") + table) || !max.next())
        return sqlError("cannot read the new key", max.lastError());
    return static_cast<std::int64_t>(max.value(0).toLongLong());
}

}  // namespace

StoredItem ServerDatabase::readItem(const QSqlQuery& query) const {
    StoredItem it;
    it.id = query.value(0).toLongLong();
    it.msgType = s(query.value(1));
    const QVariant raw = query.value(12);
    if (!raw.isNull() && unpackRawFields(raw.toByteArray(), it)) return it;
    // Texts (rows that needed no exact copy, and rows of older versions):
    // written in the code page they were read from.
    int column = 2;
    for (auto field : rawFieldOrder()) it.*field = m_cp.toWire(s(query.value(column++)));
    return it;
}

QString ServerDatabase::storedText(const std::string& bytes) const {
    // Text columns of some engines refuse NUL: it is shown as U+FFFD and
    // the bytes go to RAWFIELDS.
    QString text = q(m_cp.fromWire(bytes));
    text.replace(QChar(0), QChar(0xFFFD));
    return text;
}

QVariant ServerDatabase::rawFieldsOf(const StoredItem& it) const {
    for (auto field : rawFieldOrder()) {
        const std::string& v = it.*field;
        if (v.find('\0') != std::string::npos || !m_cp.roundTrips(v)) return packRawFields(it);
    }
    return QVariant(QMetaType(QMetaType::QByteArray));
}

void ServerDatabase::bindItem(QSqlQuery& query, const StoredItem& it) const {
    for (const std::string* v : {&it.senderId, &it.senderName, &it.receiverId, &it.receiverName, &it.msg,
                                 &it.msgType, &it.sendTime, &it.fileName, &it.regFileName, &it.multiChatId,
                                 &it.members})
        query.addBindValue(v == &it.msgType ? q(*v) : storedText(*v));
    query.addBindValue(rawFieldsOf(it));
}

Result<DbConfig> DbConfig::parse(const std::string& value, const std::string& home) {
    DbConfig c;
    if (value.rfind("postgresql://", 0) == 0 || value.rfind("postgres://", 0) == 0) {
        const QUrl url(q(value));
        if (!url.isValid() || url.host().isEmpty()) return Error{"unreadable database address \"" + value + "\""};
        c.kind = Kind::PostgreSQL;
        c.host = url.host().toStdString();
        c.port = url.port(5432);
        c.user = url.userName(QUrl::FullyDecoded).toStdString();
        c.password = url.password(QUrl::FullyDecoded).toStdString();
        c.databaseName = url.path().mid(1).toStdString();
        if (c.databaseName.empty()) return Error{"database address \"" + value + "\" names no database"};
        return c;
    }
    if (value.rfind("odbc:", 0) == 0) {
        c.kind = Kind::ODBC;
        c.odbcConnection = value.substr(5);
        if (c.odbcConnection.empty()) return Error{"the ODBC connection string is empty"};
        return c;
    }
    c.kind = Kind::SQLite;
    if (value == ":memory:") {
        // One database in memory shared by every connection opened with this
        // configuration (while one stays open); another parse, another database.
        static std::atomic<int> serial{0};
        c.sqlitePath = "file:kiv-memory-" + std::to_string(serial++) + "?mode=memory&cache=shared";
        c.inMemory = true;
        return c;
    }
    std::filesystem::path p(value.empty() ? "kivserver.db" : value);
    if (p.is_relative()) p = std::filesystem::path(home) / p;
    c.sqlitePath = p.string();
    return c;
}

std::string DbConfig::describe() const {
    switch (kind) {
        case Kind::SQLite: return inMemory ? "SQLite in memory" : "SQLite " + sqlitePath;
        case Kind::PostgreSQL: return "PostgreSQL " + host + ":" + std::to_string(port) + "/" + databaseName;
        case Kind::ODBC: return "ODBC " + odbcConnection;
    }
    return {};
}

Result<std::unique_ptr<ServerDatabase>> ServerDatabase::open(const DbConfig& config, const std::string& name,
                                                             const common::CodePage& cp) {
    const char* driver = config.kind == DbConfig::Kind::SQLite       ? "QSQLITE"
                         : config.kind == DbConfig::Kind::PostgreSQL ? "QPSQL"
                                                                     : "QODBC";
    std::unique_ptr<ServerDatabase> self(new ServerDatabase(name, config.kind, cp));
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, q(name));
    if (!db.isValid()) return Error{std::string("the Qt SQL driver ") + driver + " is not available"};
    switch (config.kind) {
        case DbConfig::Kind::SQLite:
            db.setDatabaseName(q(config.sqlitePath));
            db.setConnectOptions(config.inMemory ? "QSQLITE_BUSY_TIMEOUT=30000;QSQLITE_OPEN_URI"
                                                 : "QSQLITE_BUSY_TIMEOUT=30000");
            break;
        case DbConfig::Kind::PostgreSQL:
            db.setHostName(q(config.host));
            db.setPort(config.port);
            db.setUserName(q(config.user));
            db.setPassword(q(config.password));
            db.setDatabaseName(q(config.databaseName));
            break;
        case DbConfig::Kind::ODBC: {
            // "DSN=name" alone is handed over as the bare data source name,
            // which the driver manager resolves more reliably.
            QString conn = q(config.odbcConnection).trimmed();
            if (conn.startsWith("DSN=", Qt::CaseInsensitive) && !conn.contains(';')) conn = conn.mid(4);
            db.setDatabaseName(conn);
            break;
        }
    }
    if (!db.open()) return sqlError(q("cannot open the database " + config.describe()), db.lastError());
    self->m_postgres = config.kind == DbConfig::Kind::PostgreSQL || db.driver()->dbmsType() == QSqlDriver::PostgreSQL;
    if (config.kind == DbConfig::Kind::SQLite) {
        QSqlQuery pragma(db);
        pragma.exec("PRAGMA journal_mode=WAL");
        pragma.exec("PRAGMA synchronous=NORMAL");
    }
    return self;
}

ServerDatabase::~ServerDatabase() {
    m_findUser.reset();
    m_groupById.reset();
    {
        QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
        if (db.isOpen()) db.close();
    }
    QSqlDatabase::removeDatabase(q(m_name));
}

Result<Ok> ServerDatabase::ensureSchema() {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    QStringList tables;
    for (const QString& t : db.tables()) tables << t.toUpper();
    struct Table {
        const char* name;
        const char* sqlite;
        const char* pg;
    };
    const Table all[] = {{"T_USER", kCreateUserSqlite, kCreateUserPg},
                         {"T_GROUP", kCreateGroupSqlite, kCreateGroupPg},
                         {"T_UNDELIVEMSG", kCreateMsgSqlite, kCreateMsgPg}};
    for (const Table& t : all) {
        if (tables.contains(t.name)) continue;
        QSqlQuery query(db);
        if (!query.exec(m_postgres ? t.pg : t.sqlite))
            return sqlError(QString("cannot create ") + t.name, query.lastError());
        if (std::string(t.name) == "T_UNDELIVEMSG") {
            QSqlQuery index(db);
            index.exec(kCreateMsgIndex);  // only speeds the replay up; older engines may refuse it
        }
    }
    {
        QSqlQuery probe(db);
        if (!probe.exec(kProbeRawFields)) {
            QSqlQuery add(db);
            if (!add.exec(m_postgres ? kAddRawFieldsPg : kAddRawFieldsSqlite))
                return sqlError("cannot add the column RAWFIELDS to T_UNDELIVEMSG", add.lastError());
        }
    }
    // Also for directories made by older versions; an engine that refuses
    // the statement only loses speed.
    QSqlQuery index(db);
    index.exec(kCreateUserIndex);
    index.exec(kCreateUserUpperIndex);
    return Ok{};
}

Result<std::optional<UserAccount>> ServerDatabase::findUser(const std::string& name) {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    if (!m_findUser) {
        auto prepared = std::make_unique<QSqlQuery>(db);
        prepared->setForwardOnly(true);
        if (!prepared->prepare(kFindUser)) return sqlError("cannot read T_USER", prepared->lastError());
        m_findUser = std::move(prepared);
    }
    QSqlQuery& query = *m_findUser;
    query.addBindValue(q(name));
    if (!query.exec()) {
        const Error e = sqlError("cannot read T_USER", query.lastError());
        m_findUser.reset();  // prepared anew next time, in case the connection was reset
        return e;
    }
    if (!query.next()) {
        query.finish();
        return std::optional<UserAccount>{};
    }
    UserAccount a;
    a.userLog = s(query.value(0));
    a.firstName = s(query.value(1));
    a.passWd = s(query.value(2));
    a.deptId = s(query.value(3));
    a.rights = s(query.value(4));
    a.disabled = query.value(5).toLongLong() != 0;
    query.finish();
    bool numeric = false;
    const qlonglong dept = QString::fromStdString(a.deptId).trimmed().toLongLong(&numeric);
    if (numeric) {
        if (!m_groupById) {
            auto prepared = std::make_unique<QSqlQuery>(db);
            prepared->setForwardOnly(true);
            if (!prepared->prepare(kGroupById)) return sqlError("cannot read T_GROUP", prepared->lastError());
            m_groupById = std::move(prepared);
        }
        QSqlQuery& group = *m_groupById;
        group.addBindValue(dept);
        if (!group.exec()) {
            const Error e = sqlError("cannot read T_GROUP", group.lastError());
            m_groupById.reset();
            return e;
        }
        if (group.next()) a.groupName = s(group.value(0));
        group.finish();
    }
    return std::optional<UserAccount>(std::move(a));
}

Result<std::string> ServerDatabase::directoryText() {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    std::map<qlonglong, std::string> groups;
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(kAllGroups)) return sqlError("cannot read T_GROUP", query.lastError());
        while (query.next()) groups[query.value(0).toLongLong()] = s(query.value(1));
    }
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(kDirectoryUsers)) return sqlError("cannot read T_USER", query.lastError());
    std::string out;
    while (query.next()) {
        const std::string userLog = s(query.value(0));
        std::string deptId = "0", deptName = "Others";
        bool numeric = false;
        const qlonglong id = query.value(3).toString().trimmed().toLongLong(&numeric);
        if (numeric) {
            if (auto it = groups.find(id); it != groups.end()) {
                deptId = s(query.value(3));
                deptName = it->second;
            }
        }
        const std::string fields[19] = {
            userLog,                                                   // sign-in name
            userLog,                                                   // display name (English)
            s(query.value(1)),  s(query.value(2)),                      // first, last name
            deptId,             deptName,                              // department
            s(query.value(4)),  s(query.value(5)),  s(query.value(6)),  // gender, job title, e-mail
            s(query.value(7)),  s(query.value(8)),  s(query.value(9)),  // address, post code, mobile
            s(query.value(10)), s(query.value(11)), s(query.value(12)), // phone, state, city
            birthdayText(s(query.value(13))),                          // birthday
            s(query.value(14)),                                        // remark
            "False",                                                   // disabled flag
            s(query.value(15)),                                        // fax
        };
        for (int i = 0; i < 19; ++i) {
            if (i) out += '\t';
            out += fields[i];
        }
        out += "\r\n";
    }
    return out;
}

Result<Ok> ServerDatabase::changePassword(const std::string& userLog, const std::string& password) {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    return inTransaction<Ok>(db, [&]() -> Result<Ok> {
        QSqlQuery query(db);
        query.prepare(kChangePassword);
        query.addBindValue(q(password));
        query.addBindValue(q(userLog));
        if (!query.exec()) return sqlError("cannot change the password", query.lastError());
        return Ok{};
    });
}

Result<std::optional<std::string>> ServerDatabase::changeDetails(const common::ChgInfoRecord& r) {
    std::optional<std::string> birthday;
    std::optional<std::string> unread;
    if (!QString::fromStdString(r.birthday).trimmed().isEmpty()) {
        birthday = parseBirthday(r.birthday);
        if (!birthday) unread = "the birthday \"" + r.birthday + "\" is not a date; the stored birthday is kept";
    }
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    return inTransaction<std::optional<std::string>>(db, [&]() -> Result<std::optional<std::string>> {
        QString sql = "UPDATE T_USER SET Gender = ?, JobTitle = ?, FirstName = ?, LastName = ?, EMail = ?, "
                      "Address = ?, PostCode = ?, HandSet = ?, Phone = ?, State = ?, City = ?";
        if (birthday) sql += ", Birthday = ?";
        sql += ", Remark = ?, Fax = ? WHERE UserLog = ?";
        QSqlQuery query(db);
        query.prepare(sql);
        for (const std::string* v : {&r.gender, &r.jobTitle, &r.firstName, &r.lastName, &r.email, &r.address,
                                     &r.postCode, &r.handSet, &r.phone, &r.state, &r.city})
            query.addBindValue(q(*v));
        if (birthday) query.addBindValue(q(*birthday));
        query.addBindValue(q(r.remark));
        query.addBindValue(q(r.fax));
        query.addBindValue(q(r.userId));
        if (!query.exec()) return sqlError("cannot change the details", query.lastError());
        return unread;
    });
}

Result<Ok> ServerDatabase::storeItem(const StoredItem& it) {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    QSqlQuery query(db);
    query.prepare(kStoreItem);
    bindItem(query, it);
    if (!query.exec()) return sqlError("cannot store an undelivered item", query.lastError());
    return Ok{};
}

namespace {

std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::int64_t costOf(const StoredItem& it) {
    return static_cast<std::int64_t>(it.msg.size() + it.members.size()) + 256;
}

constexpr std::size_t kMaxCachedNames = 10000;
constexpr auto kUserCacheAge = std::chrono::seconds(10);

}  // namespace

Result<bool> ServerDatabase::isUser(const std::string& name) {
    const auto now = std::chrono::steady_clock::now();
    const std::string key = upperAscii(name);
    if (auto it = m_users.find(key); it != m_users.end() && now - it->second.second < kUserCacheAge)
        return it->second.first;
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare("SELECT COUNT(*) FROM T_USER WHERE UPPER(UserLog) = UPPER(?)");
    query.addBindValue(q(name));
    if (!query.exec() || !query.next()) return sqlError("cannot read T_USER", query.lastError());
    const bool known = query.value(0).toLongLong() > 0;
    if (m_users.size() >= kMaxCachedNames) m_users.clear();
    m_users[key] = {known, now};
    return known;
}

Result<std::string> ServerDatabase::admit(const StoredItem& item, const std::string& receiver) {
    const std::string text = m_cp.fromWire(receiver);
    const std::string upper = upperAscii(text);
    auto known = isUser(text);
    if (!known) return Error{known.error()};
    if (!known.value()) return "\"" + m_cp.fromWire(receiver) + "\" is not a user of the directory";
    auto it = m_usage.find(upper);
    if (it == m_usage.end()) {
        QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare("SELECT COUNT(*), SUM(COALESCE(LENGTH(MSG), 0) + COALESCE(LENGTH(MEMBERS), 0) + 256) "
                      "FROM T_UNDELIVEMSG WHERE UPPER(RECEIVERID) = UPPER(?)");
        query.addBindValue(q(text));
        if (!query.exec() || !query.next()) return sqlError("cannot read undelivered items", query.lastError());
        if (m_usage.size() >= kMaxCachedNames) m_usage.clear();
        it = m_usage.emplace(upper, Usage{query.value(0).toLongLong(), query.value(1).toLongLong()}).first;
    }
    Usage& u = it->second;
    const std::int64_t cost = costOf(item);
    if ((m_offlineLimits.maxItems > 0 && u.items + 1 > m_offlineLimits.maxItems) ||
        (m_offlineLimits.maxBytes > 0 && u.bytes + cost > m_offlineLimits.maxBytes))
        return "the offline store of \"" + m_cp.fromWire(receiver) + "\" is full (" + std::to_string(u.items) +
               " items, " + std::to_string(u.bytes / 1024) + " KB)";
    ++u.items;
    u.bytes += cost;
    return std::string();
}

Result<std::vector<std::string>> ServerDatabase::storeRequests(const std::vector<StoreRequest>& requests) {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    std::vector<std::string> refused;
    // What may be stored is decided first (reads only), then written in one
    // transaction.
    std::vector<std::pair<const StoredItem*, const std::string*>> rows;
    for (const StoreRequest& r : requests) {
        auto consider = [&](const std::string& receiver) -> Result<Ok> {
            auto why = admit(*r.item, receiver);
            if (!why) return Error{why.error()};
            if (!why.value().empty()) {
                refused.push_back("an item from \"" + m_cp.fromWire(r.item->senderId) + "\" was not stored: " + why.value());
            } else {
                rows.emplace_back(r.item.get(), &receiver);
            }
            return Ok{};
        };
        if (r.receivers.empty()) {
            auto done = consider(r.item->receiverId);
            if (!done) return Error{done.error()};
        }
        for (const std::string& receiver : r.receivers) {
            auto done = consider(receiver);
            if (!done) return Error{done.error()};
        }
    }
    auto insertRow = [&](const StoredItem& it, const std::string& receiver) -> Result<Ok> {
        if (&receiver == &it.receiverId) return storeItem(it);
        StoredItem copy = it;
        copy.receiverId = receiver;
        return storeItem(copy);
    };
    auto all = inTransaction<Ok>(db, [&]() -> Result<Ok> {
        for (const auto& [it, receiver] : rows) {
            auto r = insertRow(*it, *receiver);
            if (!r) return r;
        }
        return Ok{};
    });
    if (all) return refused;
    m_usage.clear();  // counted what was rolled back
    std::size_t lost = 0;
    std::string last;
    for (const auto& [it, receiver] : rows) {
        auto r = insertRow(*it, *receiver);
        if (!r) {
            ++lost;
            last = r.error();
        }
    }
    if (lost == 0) return refused;
    return Error{std::to_string(lost) + " undelivered item(s) lost: " + last};
}

Result<std::vector<StoredItem>> ServerDatabase::readItems(const std::string& receiver, std::int64_t afterId, int limit) {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(QString(kItemColumns) + " WHERE UPPER(RECEIVERID) = UPPER(?) AND ID > ? ORDER BY ID LIMIT ?");
    query.addBindValue(q(receiver));
    query.addBindValue(static_cast<qlonglong>(afterId));
    query.addBindValue(limit);
    if (!query.exec()) return sqlError("cannot read undelivered items", query.lastError());
    std::vector<StoredItem> items;
    while (query.next()) items.push_back(readItem(query));
    return items;
}

Result<Ok> ServerDatabase::deleteItems(const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return Ok{};
    m_usage.clear();
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    return inTransaction<Ok>(db, [&]() -> Result<Ok> {
        QSqlQuery del(db);
        del.prepare(kDeleteItem);
        for (std::int64_t id : ids) {
            del.addBindValue(static_cast<qlonglong>(id));
            if (!del.exec()) return sqlError("cannot delete undelivered items", del.lastError());
        }
        return Ok{};
    });
}

Result<std::vector<StoredItem>> ServerDatabase::takeItems(const std::string& receiver) {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    return inTransaction<std::vector<StoredItem>>(db, [&]() -> Result<std::vector<StoredItem>> {
        std::vector<StoredItem> items;
        {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            query.prepare(QString(kItemColumns) + " WHERE UPPER(RECEIVERID) = UPPER(?) ORDER BY ID");
            query.addBindValue(q(receiver));
            if (!query.exec()) return sqlError("cannot read undelivered items", query.lastError());
            while (query.next()) items.push_back(readItem(query));
        }
        if (items.empty()) return items;
        m_usage.clear();
        QSqlQuery del(db);
        del.prepare(kDeleteItem);
        for (const StoredItem& it : items) {
            del.addBindValue(static_cast<qlonglong>(it.id));
            if (!del.exec()) return sqlError("cannot delete undelivered items", del.lastError());
        }
        return items;
    });
}

Result<std::vector<StoredItem>> ServerDatabase::allItems() {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QString(kItemColumns) + " ORDER BY ID")) return sqlError("cannot read undelivered items", query.lastError());
    std::vector<StoredItem> items;
    while (query.next()) items.push_back(readItem(query));
    return items;
}

Result<std::set<std::string>> ServerDatabase::fileOfferNames() {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec("SELECT REGFILENAME FROM T_UNDELIVEMSG WHERE MSGTYPE = 'FILE'"))
        return sqlError("cannot read the stored file offers", query.lastError());
    std::set<std::string> names;
    while (query.next()) names.insert(s(query.value(0)));
    return names;
}

Result<ServerDatabase::Conversion> ServerDatabase::convertStoredTexts(bool encrypt, const common::StringCipher& cipher) {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    return inTransaction<Conversion>(db, [&]() -> Result<Conversion> {
        std::vector<StoredItem> rows;
        {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            if (!query.exec(QString(kItemColumns) + kTextItemsWhere)) return sqlError("cannot read stored texts", query.lastError());
            while (query.next()) rows.push_back(readItem(query));
        }
        QSqlQuery update(db);
        update.prepare(kUpdateItemText);
        Conversion done;
        for (StoredItem& it : rows) {
            if (encrypt) {
                std::string next = cipher.encryptBytes(it.msg);
                if (next.size() > 0xFFFF) {
                    ++done.keptPlain;
                    continue;
                }
                it.msg = std::move(next);
            } else {
                auto plain = cipher.decryptBytes(it.msg);
                // A text that is not cipher text was never encrypted: it stays.
                if (!plain) continue;
                it.msg = std::move(plain).value();
            }
            update.addBindValue(storedText(it.msg));
            update.addBindValue(rawFieldsOf(it));
            update.addBindValue(static_cast<qlonglong>(it.id));
            if (!update.exec()) return sqlError("cannot convert a stored text", update.lastError());
            ++done.converted;
        }
        return done;
    });
}

Result<std::int64_t> ServerDatabase::addDepartment(const DepartmentRow& d) {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    QSqlQuery query(db);
    query.prepare(kAddGroup);
    query.addBindValue(q(d.groupName));
    query.addBindValue(q(d.rights));
    if (!query.exec()) return sqlError("cannot add the department", query.lastError());
    return newKey(db, query, "T_GROUP");
}

Result<std::int64_t> ServerDatabase::addUser(const UserRow& u) {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    QSqlQuery query(db);
    query.prepare(kAddUser);
    for (const std::string* v : {&u.userLog, &u.firstName, &u.lastName, &u.passWd, &u.deptId, &u.rights, &u.gender,
                                 &u.jobTitle, &u.email, &u.address, &u.postCode, &u.handSet, &u.phone, &u.state,
                                 &u.city})
        query.addBindValue(q(*v));
    query.addBindValue(u.disabled ? 1 : 0);
    query.addBindValue(q(u.fax));
    query.addBindValue(u.birthday.empty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(q(u.birthday)));
    query.addBindValue(q(u.remark));
    if (!query.exec()) return sqlError("cannot add the user", query.lastError());
    return newKey(db, query, "T_USER");
}

namespace {

Result<Ok> execBound(QSqlDatabase& db, const QString& sql, const QVariantList& values, const char* what) {
    QSqlQuery query(db);
    query.prepare(sql);
    for (const QVariant& v : values) query.addBindValue(v);
    if (!query.exec()) return sqlError(what, query.lastError());
    return Ok{};
}

}  // namespace

Result<std::vector<DepartmentRow>> ServerDatabase::departments() {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec("SELECT ID, GroupName, Rights FROM T_GROUP ORDER BY ID"))
        return sqlError("cannot read T_GROUP", query.lastError());
    std::vector<DepartmentRow> out;
    while (query.next()) out.push_back({query.value(0).toLongLong(), s(query.value(1)), s(query.value(2))});
    return out;
}

Result<std::vector<UserRow>> ServerDatabase::users() {
    auto depts = departments();
    if (!depts) return Error{depts.error()};
    std::map<std::string, std::string> names;
    for (const auto& d : depts.value()) names[std::to_string(d.id)] = d.groupName;
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec("SELECT ID, UserLog, FirstName, LastName, PassWd, DeptID, Rights, Gender, JobTitle, EMail, "
                    "Address, PostCode, HandSet, Phone, State, City, Fax, Birthday, Remark, Disable FROM T_USER "
                    "ORDER BY ID"))
        return sqlError("cannot read T_USER", query.lastError());
    std::vector<UserRow> out;
    while (query.next()) {
        UserRow u;
        u.id = query.value(0).toLongLong();
        std::string* fields[] = {&u.userLog, &u.firstName, &u.lastName, &u.passWd, &u.deptId, &u.rights,
                                 &u.gender,  &u.jobTitle,  &u.email,    &u.address, &u.postCode, &u.handSet,
                                 &u.phone,   &u.state,     &u.city,     &u.fax};
        for (int i = 0; i < 16; ++i) *fields[i] = s(query.value(i + 1));
        u.birthday = birthdayText(s(query.value(17)));
        u.remark = s(query.value(18));
        u.disabled = query.value(19).toLongLong() != 0;
        const auto it = names.find(QString::fromStdString(u.deptId).trimmed().toStdString());
        u.deptName = it == names.end() ? std::string() : it->second;
        out.push_back(std::move(u));
    }
    return out;
}

Result<Ok> ServerDatabase::updateDepartment(const DepartmentRow& d) {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    return execBound(db, "UPDATE T_GROUP SET GroupName = ?, Rights = ? WHERE ID = ?",
                     {q(d.groupName), q(d.rights), static_cast<qlonglong>(d.id)}, "cannot save the department");
}

Result<std::int64_t> ServerDatabase::saveDepartment(const DepartmentRow& d) {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    return inTransaction<std::int64_t>(db, [&]() -> Result<std::int64_t> {
        std::int64_t id = d.id;
        if (id == 0) {
            auto added = addDepartment(d);
            if (!added) return added;
            id = added.value();
        } else {
            auto updated = updateDepartment(d);
            if (!updated) return Error{updated.error()};
        }
        auto rights = overwriteDepartmentRights(id, d.rights);
        if (!rights) return Error{rights.error()};
        return id;
    });
}

Result<Ok> ServerDatabase::overwriteDepartmentRights(std::int64_t deptId, const std::string& rights) {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    return execBound(db, "UPDATE T_USER SET Rights = ? WHERE DeptID = ?", {q(rights), q(std::to_string(deptId))},
                     "cannot give the users the department's rights");
}

Result<std::int64_t> ServerDatabase::countDepartmentUsers(std::int64_t deptId) {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    QSqlQuery query(db);
    query.prepare("SELECT COUNT(*) FROM T_USER WHERE DeptID = ?");
    query.addBindValue(q(std::to_string(deptId)));
    if (!query.exec() || !query.next()) return sqlError("cannot count the department's users", query.lastError());
    return static_cast<std::int64_t>(query.value(0).toLongLong());
}

Result<Ok> ServerDatabase::deleteDepartment(std::int64_t deptId) {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    return execBound(db, "DELETE FROM T_GROUP WHERE ID = ?", {static_cast<qlonglong>(deptId)},
                     "cannot delete the department");
}

Result<Ok> ServerDatabase::moveUsersAndDeleteDepartment(std::int64_t deptId, std::int64_t toDeptId) {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    return inTransaction<Ok>(db, [&]() -> Result<Ok> {
        auto moved = execBound(db, "UPDATE T_USER SET DeptID = ? WHERE DeptID = ?",
                               {q(std::to_string(toDeptId)), q(std::to_string(deptId))}, "cannot move the users");
        if (!moved) return moved;
        return deleteDepartment(deptId);
    });
}

Result<Ok> ServerDatabase::deleteDepartmentWithUsers(std::int64_t deptId) {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    return inTransaction<Ok>(db, [&]() -> Result<Ok> {
        auto gone = execBound(db, "DELETE FROM T_USER WHERE DeptID = ?", {q(std::to_string(deptId))},
                              "cannot delete the department's users");
        if (!gone) return gone;
        return deleteDepartment(deptId);
    });
}

Result<Ok> ServerDatabase::updateUser(const UserRow& u) {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    QVariantList values;
    for (const std::string* v : {&u.userLog, &u.firstName, &u.lastName, &u.passWd, &u.deptId, &u.rights, &u.gender,
                                 &u.jobTitle, &u.email, &u.address, &u.postCode, &u.handSet, &u.phone, &u.state,
                                 &u.city})
        values << q(*v);
    values << (u.disabled ? 1 : 0) << q(u.fax)
           << (u.birthday.empty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(q(u.birthday))) << q(u.remark)
           << static_cast<qlonglong>(u.id);
    return execBound(db,
                     "UPDATE T_USER SET UserLog = ?, FirstName = ?, LastName = ?, PassWd = ?, DeptID = ?, Rights = ?, "
                     "Gender = ?, JobTitle = ?, EMail = ?, Address = ?, PostCode = ?, HandSet = ?, Phone = ?, "
                     "State = ?, City = ?, Disable = ?, Fax = ?, Birthday = ?, Remark = ? WHERE ID = ?",
                     values, "cannot save the user");
}

Result<Ok> ServerDatabase::deleteUser(std::int64_t id) {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    return execBound(db, "DELETE FROM T_USER WHERE ID = ?", {static_cast<qlonglong>(id)}, "cannot delete the user");
}

Result<bool> ServerDatabase::userLogTaken(const std::string& userLog, std::int64_t exceptId) {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    QSqlQuery query(db);
    query.prepare("SELECT COUNT(*) FROM T_USER WHERE UPPER(UserLog) = UPPER(?) AND ID <> ?");
    query.addBindValue(q(userLog));
    query.addBindValue(static_cast<qlonglong>(exceptId));
    if (!query.exec() || !query.next()) return sqlError("cannot check the sign-in name", query.lastError());
    return query.value(0).toLongLong() > 0;
}

Result<std::int64_t> ServerDatabase::countUsers() {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    QSqlQuery query(db);
    if (!query.exec(kCountUsers) || !query.next()) return sqlError("cannot count users", query.lastError());
    return static_cast<std::int64_t>(query.value(0).toLongLong());
}

Result<bool> ServerDatabase::seedDemo() {
    auto count = countUsers();
    if (!count) return Error{count.error()};
    if (count.value() > 0) return false;
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    return inTransaction<bool>(db, [&]() -> Result<bool> {
        const DepartmentRow depts[] = {{0, "Management", "11111111"}, {0, "Engineering", "11111110"},
                                       {0, "Sales", "11001100"}};
        std::vector<std::string> ids;
        for (const DepartmentRow& d : depts) {
            auto id = addDepartment(d);
            if (!id) return Error{id.error()};
            ids.push_back(std::to_string(id.value()));
        }
        struct Demo {
            const char *log, *first, *last, *pass;
            int dept;  // index into ids, -1 for none
            const char *rights, *gender, *job;
        };
        const Demo users[] = {
            {"alice", "Alice", "Archer", "alice1", 0, "11111111", "Female", "Director"},
            {"bob", "Bob", "Baker", "bob1", 1, "11111110", "Male", "Developer"},
            {"carol", "Carol", "Chen", "carol1", 1, "11111110", "Female", "Developer"},
            {"dave", "Dave", "Diaz", "dave1", 1, "10101010", "Male", "Tester"},
            {"erin", "Erin", "Evans", "erin1", 2, "11001100", "Female", "Sales lead"},
            {"frank", "Frank", "Fox", "frank1", 2, "11001100", "Male", "Sales"},
            {"grace", "Grace", "Green", "grace1", 2, "01000000", "Female", "Assistant"},
            {"henry", "Henry", "Hall", "henry1", -1, "00000000", "Male", "Contractor"},
        };
        for (const Demo& d : users) {
            UserRow u;
            u.userLog = d.log;
            u.firstName = d.first;
            u.lastName = d.last;
            u.passWd = d.pass;
            u.deptId = d.dept >= 0 ? ids[static_cast<std::size_t>(d.dept)] : "";
            u.rights = d.rights;
            u.gender = d.gender;
            u.jobTitle = d.job;
            u.email = std::string(d.log) + "@kiv.example";
            u.city = "Springfield";
            auto id = addUser(u);
            if (!id) return Error{id.error()};
        }
        return true;
    });
}

Result<std::int64_t> ServerDatabase::seedUsers(std::int64_t count, const std::string& prefix,
                                               const std::string& passwordPrefix, int departments) {
    QSqlDatabase db = QSqlDatabase::database(q(m_name), false);
    return inTransaction<std::int64_t>(db, [&]() -> Result<std::int64_t> {
        std::vector<QString> deptIds;
        for (int d = 1; d <= std::max(1, departments); ++d) {
            auto id = addDepartment(DepartmentRow{0, "Department " + std::to_string(d), "11111110"});
            if (!id) return Error{id.error()};
            deptIds.push_back(QString::number(id.value()));
        }
        // One statement, prepared once; each row only rebinds its values.
        QSqlQuery query(db);
        if (!query.prepare(kAddUser)) return sqlError("cannot prepare the user insert", query.lastError());
        for (std::int64_t i = 1; i <= count; ++i) {
            const QString n = QString::number(i);
            const QString log = q(prefix) + n;
            const QVariant values[19] = {log,
                                         QString("First ") + n,
                                         QString("Last ") + n,
                                         q(passwordPrefix) + n,
                                         deptIds[static_cast<std::size_t>(i) % deptIds.size()],
                                         QString("11111110"),
                                         QString(i % 2 ? "Female" : "Male"),
                                         QString("Engineer"),
                                         log + "@kiv.example",
                                         QString("1 Main Street"),
                                         QString("12345"),
                                         QString("555-0100"),
                                         QString("555-0199"),
                                         QString("State"),
                                         QString("Springfield"),
                                         0,
                                         QString("555-0198"),
                                         QString("1990-01-01"),
                                         QString("")};
            for (int v = 0; v < 19; ++v) query.bindValue(v, values[v]);
            if (!query.exec()) return sqlError("cannot add a user", query.lastError());
        }
        return count;
    });
}

std::string birthdayText(const std::string& stored) {
    const QString t = QString::fromStdString(stored).trimmed();
    if (t.isEmpty()) return {};
    QDateTime dt = QDateTime::fromString(t, Qt::ISODate);
    if (!dt.isValid()) dt = QDateTime::fromString(t, "yyyy-MM-dd hh:mm:ss");
    if (!dt.isValid()) {
        const QDate d = QDate::fromString(t.left(10), "yyyy-MM-dd");
        if (!d.isValid()) return {};
        return d.toString("yyyy-MM-dd").toStdString();
    }
    if (dt.time() == QTime(0, 0)) return dt.date().toString("yyyy-MM-dd").toStdString();
    return dt.toString("yyyy-MM-dd hh:mm:ss").toStdString();
}

std::optional<std::string> parseBirthday(const std::string& text) {
    const QString t = QString::fromStdString(text).trimmed();
    // Year first, then month/day/year (the date literal form), then
    // day.month.year: the forms clients' regional settings produce.
    for (const char* f : {"yyyy-M-d", "yyyy/M/d", "yyyy.M.d", "M/d/yyyy", "M-d-yyyy", "d.M.yyyy"}) {
        const QDate d = QDate::fromString(t, f);
        if (d.isValid()) return d.toString("yyyy-MM-dd").toStdString();
    }
    for (const char* f : {"yyyy-M-d h:m:s", "yyyy-M-dTh:m:s", "yyyy/M/d h:m:s", "M/d/yyyy h:m:s", "d.M.yyyy h:m:s"}) {
        const QDateTime dt = QDateTime::fromString(t, f);
        if (dt.isValid()) return birthdayText(dt.toString("yyyy-MM-dd hh:mm:ss").toStdString());
    }
    return std::nullopt;
}

}  // namespace kiv::server
