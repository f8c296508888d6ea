#pragma once

#include <cstdint>
#include <string>

#include "Loopback.h"
#include "TempDir.h"

namespace kiv::test {

// The root of the source tree and the build tree (set by CMake).
std::string sourceDir();
std::string buildDir();

// Writes a file whole.
void writeFile(const std::string& path, const std::string& text);
std::string readFile(const std::string& path);

// The PostgreSQL cluster of this test run: started on first use on a loopback
// port, stopped at exit. Returns its postgresql:// address; a failure to
// start fails the calling test (the tests do not skip a missing component).
std::string postgresUrl();
// A new empty database in that cluster; returns its address.
std::string newPostgresDatabase();

// An ODBC data source name for an SQLite file, through a temporary odbc.ini
// that ODBCINI points at. Returns the "odbc:DSN=..." value.
std::string odbcSqliteDataSource(const std::string& dbFile);

}  // namespace kiv::test
