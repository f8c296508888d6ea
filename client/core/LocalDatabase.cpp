#include "client/core/LocalDatabase.h"

#include <QDir>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QtDebug>
#include <atomic>

namespace kiv::client {

using common::Error;
using common::Ok;
using common::Result;

namespace {

std::atomic<int> g_connectionCounter{0};

Error sqlError(const QString& what, const QSqlError& e) {
    return Error{(what + ": " + e.text()).toStdString()};
}

bool hasTable(const QSqlDatabase& db, const QString& name) {
    for (const QString& t : db.tables(QSql::Tables))
        if (t.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

}  // namespace

LocalDatabase::~LocalDatabase() {
    if (m_name.isEmpty()) return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (db.isOpen()) db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

Result<Ok> LocalDatabase::open(const QString& where, const QString& home) {
    m_name = QString("kivclient-%1").arg(++g_connectionCounter);
    QSqlDatabase db;
    if (where.startsWith("postgresql://") || where.startsWith("postgres://")) {
        const QUrl url(where);
        if (!url.isValid() || url.host().isEmpty() || url.path().size() < 2)
            return Error{("unreadable database address \"" + where + "\"").toStdString()};
        db = QSqlDatabase::addDatabase("QPSQL", m_name);
        db.setHostName(url.host());
        db.setPort(url.port(5432));
        db.setUserName(url.userName(QUrl::FullyDecoded));
        db.setPassword(url.password(QUrl::FullyDecoded));
        db.setDatabaseName(url.path().mid(1));
        m_postgres = true;
    } else if (where.startsWith("odbc:")) {
        QString conn = where.mid(5).trimmed();
        if (conn.isEmpty()) return Error{"the ODBC connection string is empty"};
        if (conn.startsWith("DSN=", Qt::CaseInsensitive) && !conn.contains(';')) conn = conn.mid(4);
        db = QSqlDatabase::addDatabase("QODBC", m_name);
        db.setDatabaseName(conn);
    } else {
        const QString file = where.isEmpty() ? QString("kivclient.db") : where;
        db = QSqlDatabase::addDatabase("QSQLITE", m_name);
        db.setDatabaseName(QDir::isAbsolutePath(file) ? file : QDir(home).filePath(file));
        db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=10000");
    }
    if (!db.isValid()) return Error{"the Qt SQL driver for the local database is not available"};
    if (!db.open()) return sqlError("cannot open the local database", db.lastError());
    if (db.driver()->dbmsType() == QSqlDriver::PostgreSQL) m_postgres = true;
    if (db.driver()->dbmsType() == QSqlDriver::SQLite) {
        // Every message shown adds a history row: with a write-ahead log
        // synced at checkpoints, a row costs no disk flush of its own, and a
        // crash of the program still loses nothing that was written. Where
        // the file system cannot keep a log (some network shares), the
        // default journal stays.
        QSqlQuery(db).exec("PRAGMA journal_mode=WAL");
        QSqlQuery(db).exec("PRAGMA synchronous=NORMAL");
    }
    return ensureTables();
}

bool LocalDatabase::isOpen() const {
    return !m_name.isEmpty() && QSqlDatabase::database(m_name, false).isOpen();
}

QSqlDatabase LocalDatabase::db() const {
    return QSqlDatabase::database(m_name, false);
}

Result<Ok> LocalDatabase::ensureTables() {
    QSqlDatabase d = db();
    const bool sqlite = d.driver()->dbmsType() == QSqlDriver::SQLite;
    const QString text = "VARCHAR(255)";
    const QString memo = m_postgres ? "TEXT" : (sqlite ? "TEXT" : "VARCHAR(8000)");
    const QString stamp = "TIMESTAMP";
    const QString key = m_postgres
                            ? "SERIAL PRIMARY KEY"
                            : (sqlite ? "INTEGER PRIMARY KEY AUTOINCREMENT" : "INTEGER IDENTITY PRIMARY KEY");
    struct Table {
        const char* name;
        QString ddl;
    };
    const Table tables[] = {
        {"T_INI", QString("CREATE TABLE T_INI (USERID %1, NAME %1, CONTENT %2)").arg(text, memo)},
        {"T_CONTACT",
         QString("CREATE TABLE T_CONTACT (USERID %1, CONTACTSTYLE %1, CONTACT %1, CONTACTTIME %2)")
             .arg(text, stamp)},
        {"T_MSGREC", QString("CREATE TABLE T_MSGREC (ID %1, SENDERID %2, SENDERNAME %2, RECEIVERID %2, "
                             "RECEIVERNAME %2, MSG %3, RECORDERID %2, SENDTIME %4, OFFLINE INTEGER)")
                         .arg(key, text, memo, stamp)},
    };
    for (const Table& t : tables) {
        if (hasTable(d, t.name)) continue;
        QSqlQuery q(d);
        if (!q.exec(t.ddl)) return sqlError(QString("cannot create the table ") + t.name, q.lastError());
    }
    // The history viewer filters a user's rows by correspondent and lists them by send time.
    const char* const indexes[] = {
        "CREATE INDEX IF NOT EXISTS KIV_MSGREC_TIME ON T_MSGREC (RECORDERID, SENDTIME, ID)",
        "CREATE INDEX IF NOT EXISTS KIV_MSGREC_SENDER ON T_MSGREC (RECORDERID, SENDERID, SENDTIME, ID)",
        "CREATE INDEX IF NOT EXISTS KIV_MSGREC_RECEIVER ON T_MSGREC (RECORDERID, RECEIVERID, SENDTIME, ID)",
    };
    for (const char* ddl : indexes) {
        // Only a matter of speed: an engine that cannot make them still works.
        QSqlQuery q(d);
        if (!q.exec(ddl))
            qWarning().noquote() << "local database: no index for the message history:"
                                 << q.lastError().text();
    }
    return Ok{};
}

}  // namespace kiv::client
