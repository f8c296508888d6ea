/*
 * Opens a named Qt SQL connection to SQLite, PostgreSQL or ODBC, and closes and unregisters it on
 * destruction. The sql helpers serve the code that uses the connection: a statement run with
 * positional bind values, a QSqlError turned into the common Error text, and the key of a fresh
 * insert. The connection is registered under m_name, and database() reaches it by that name until
 * the destructor removes it.
 */
#include "server/core/SqlConnection.h"

#include <QSqlDriver>

namespace kiv::server {

using common::Error;
using common::Ok;
using common::Result;
using sql::q;

Result<Ok> SqlConnection::open(const DbConfig& config) {
    // Any kind other than SQLite and PostgreSQL takes the ODBC driver.
    const char* driver = config.kind == DbConfig::Kind::SQLite       ? "QSQLITE"
                         : config.kind == DbConfig::Kind::PostgreSQL ? "QPSQL"
                                                                     : "QODBC";
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, q(m_name));
    // addDatabase() gives an invalid handle when the driver plugin cannot be loaded, so this is
    // checked before any setting.
    if (!db.isValid()) return Error{std::string("the Qt SQL driver ") + driver + " is not available"};
    switch (config.kind) {
        case DbConfig::Kind::SQLite:
            db.setDatabaseName(q(config.sqlitePath));
            // The busy time-out makes SQLite wait up to 30 s on a locked database instead of
            // failing at once; the URI option lets an in-memory database be named by a file: URI.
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
            // Example: "DSN=chat" becomes "chat", while "DSN=chat;UID=x" stays a full connection
            // string.
            if (conn.startsWith("DSN=", Qt::CaseInsensitive) && !conn.contains(';')) conn = conn.mid(4);
            db.setDatabaseName(conn);
            break;
        }
    }
    if (!db.open()) return sql::error(q("cannot open the database " + config.describe()), db.lastError());
    // Also true when an ODBC connection turns out to reach PostgreSQL, judged by the DBMS type the
    // driver reports.
    m_postgres = config.kind == DbConfig::Kind::PostgreSQL || db.driver()->dbmsType() == QSqlDriver::PostgreSQL;
    if (config.kind == DbConfig::Kind::SQLite) {
        QSqlQuery pragma(db);
        // Write-ahead logging lets readers go on while a writer commits; with it,
        // synchronous=NORMAL syncs less often than the default.
        pragma.exec("PRAGMA journal_mode=WAL");
        pragma.exec("PRAGMA synchronous=NORMAL");
    }
    return Ok{};
}

SqlConnection::~SqlConnection() {
    {
        // The inner scope drops this handle before removeDatabase(), which Qt expects to be called
        // with no handle to the connection still alive.
        QSqlDatabase db = database();
        if (db.isOpen()) db.close();
    }
    QSqlDatabase::removeDatabase(q(m_name));
}

namespace sql {

Result<Ok> execBound(QSqlDatabase& db, const QString& statement, const QVariantList& values, const char* what) {
    QSqlQuery query(db);
    query.prepare(statement);
    // Values bind in order to the statement's positional placeholders.
    for (const QVariant& v : values) query.addBindValue(v);
    if (!query.exec()) return error(what, query.lastError());
    return Ok{};
}

Error error(const QString& what, const QSqlError& e) {
    return Error{what.toStdString() + ": " + e.text().toStdString()};
}

Result<std::int64_t> newKey(QSqlDatabase& db, const QSqlQuery& insert, const char* table) {
    const QVariant id = insert.lastInsertId();
    // When the driver reports no inserted id, the largest ID of the table is taken as the new key;
    // the table name goes into the statement text as given.
    if (id.isValid() && !id.isNull()) return static_cast<std::int64_t>(id.toLongLong());
    QSqlQuery max(db);
    if (!max.exec(QString("SELECT MAX(ID) FROM ") + table) || !max.next())
        return error("cannot read the new key", max.lastError());
    return static_cast<std::int64_t>(max.value(0).toLongLong());
}

}  // namespace sql

}  // namespace kiv::server
