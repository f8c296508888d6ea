#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <string>

#include "common/Result.h"
#include "server/core/DbConfig.h"

namespace kiv::server {

// One named Qt SQL connection of the data layer, and the dialect it speaks.
// The connection is registered by open() and closed and removed with the
// object, after every statement of the parts that use it is gone (those
// parts are declared after it). Belongs to the thread that opened it.
class SqlConnection {
public:
    explicit SqlConnection(std::string name) : m_name(std::move(name)) {}
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    // Registers the connection under its name with the driver of `config`
    // and opens it; SQLite files get write-ahead logging.
    common::Result<common::Ok> open(const DbConfig& config);

    // The open connection; one lookup by name, as Qt SQL hands them out.
    QSqlDatabase database() const { return QSqlDatabase::database(QString::fromStdString(m_name), false); }
    const std::string& name() const { return m_name; }
    // PostgreSQL (directly or behind ODBC): its own column types for keys
    // and bytes.
    bool postgres() const { return m_postgres; }

private:
    std::string m_name;
    bool m_postgres = false;
};

// Helpers the parts of the data layer share.
namespace sql {

inline QString q(const std::string& s) { return QString::fromStdString(s); }
// A column's value as text; empty for NULL.
inline std::string s(const QVariant& v) { return v.isNull() ? std::string() : v.toString().toStdString(); }

common::Error error(const QString& what, const QSqlError& e);

// Runs `body` inside a transaction: committed when it succeeds, rolled back
// when it fails.
template <class T, class F>
common::Result<T> inTransaction(QSqlDatabase& db, F&& body) {
    if (!db.transaction()) return error("cannot begin a transaction", db.lastError());
    common::Result<T> r = body();
    if (!r.ok()) {
        db.rollback();
        return r;
    }
    if (!db.commit()) {
        const common::Error e = error("commit failed", db.lastError());
        db.rollback();
        return e;
    }
    return r;
}

// The key of the row an INSERT just added. Drivers that cannot tell (some
// ODBC drivers) fall back to the largest key, which is the new one while
// keys only grow.
common::Result<std::int64_t> newKey(QSqlDatabase& db, const QSqlQuery& insert, const char* table);

// Prepares `statement`, binds `values` in order and runs it.
common::Result<common::Ok> execBound(QSqlDatabase& db, const QString& statement, const QVariantList& values,
                                     const char* what);

}  // namespace sql

}  // namespace kiv::server
