#include "server/core/DbConfig.h"

#include <QString>
#include <QUrl>

#include <atomic>
#include <filesystem>

namespace kiv::server {

using common::Error;
using common::Result;

Result<DbConfig> DbConfig::parse(const std::string& value, const std::string& home) {
    DbConfig c;
    if (value.rfind("postgresql://", 0) == 0 || value.rfind("postgres://", 0) == 0) {
        const QUrl url(QString::fromStdString(value));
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

}  // namespace kiv::server
