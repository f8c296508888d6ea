#pragma once

#include <string>

#include "common/Result.h"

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

}  // namespace kiv::server
