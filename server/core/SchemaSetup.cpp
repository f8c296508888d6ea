#include "server/core/SchemaSetup.h"

#include <QStringList>

namespace kiv::server {

using common::Ok;
using common::Result;

namespace {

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
// The offline store counts what it holds from a sender, letter case ignored.
constexpr const char* kCreateMsgSenderIndex =
    "CREATE INDEX IF NOT EXISTS IX_UNDELIVEMSG_SENDER ON T_UNDELIVEMSG (UPPER(SENDERID))";
// The exact bytes of a stored item's fields, for rows whose texts cannot
// hold them (added to tables made before the column existed).
constexpr const char* kProbeRawFields = "SELECT RAWFIELDS FROM T_UNDELIVEMSG WHERE 1 = 0";
constexpr const char* kAddRawFieldsSqlite = "ALTER TABLE T_UNDELIVEMSG ADD COLUMN RAWFIELDS BLOB";
constexpr const char* kAddRawFieldsPg = "ALTER TABLE T_UNDELIVEMSG ADD COLUMN RAWFIELDS BYTEA";

}  // namespace

Result<Ok> SchemaSetup::ensure() {
    QSqlDatabase db = m_connection.database();
    const bool postgres = m_connection.postgres();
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
        if (!query.exec(postgres ? t.pg : t.sqlite))
            return sql::error(QString("cannot create ") + t.name, query.lastError());
        if (std::string(t.name) == "T_UNDELIVEMSG") {
            QSqlQuery index(db);
            index.exec(kCreateMsgIndex);  // only speeds the replay up; older engines may refuse it
        }
    }
    {
        QSqlQuery probe(db);
        if (!probe.exec(kProbeRawFields)) {
            QSqlQuery add(db);
            if (!add.exec(postgres ? kAddRawFieldsPg : kAddRawFieldsSqlite))
                return sql::error("cannot add the column RAWFIELDS to T_UNDELIVEMSG", add.lastError());
        }
    }
    // Also for directories made by older versions; an engine that refuses
    // the statement only loses speed.
    QSqlQuery index(db);
    index.exec(kCreateUserIndex);
    index.exec(kCreateUserUpperIndex);
    index.exec(kCreateMsgSenderIndex);
    return Ok{};
}

}  // namespace kiv::server
