#pragma once

#include <QSqlDatabase>
#include <QString>

#include "common/Result.h"

namespace kiv::client {

// The client's local database: settings (T_INI), contact lists (T_CONTACT)
// and message history (T_MSGREC).
//
// Where it lives is given like the server's "Database" key: an SQLite file
// (default "kivclient.db" in the program's folder; a relative name is taken
// from there), "postgresql://user:pass@host:port/db", or "odbc:<connection
// string>". Missing tables are created; tables that exist with at least our
// columns are used as they are, whoever made them.
//
// Owns one named Qt SQL connection for its lifetime. GUI thread only.
class LocalDatabase {
  public:
    LocalDatabase() = default;
    ~LocalDatabase();
    LocalDatabase(const LocalDatabase&) = delete;
    LocalDatabase& operator=(const LocalDatabase&) = delete;

    // Opens the database and creates the missing tables.
    common::Result<common::Ok> open(const QString& where, const QString& home);
    bool isOpen() const;
    // The connection; valid after a successful open().
    QSqlDatabase db() const;
    // True when the database engine is PostgreSQL (dialect choices).
    bool isPostgres() const { return m_postgres; }

  private:
    common::Result<common::Ok> ensureTables();

    QString m_name;
    bool m_postgres = false;
};

}  // namespace kiv::client
