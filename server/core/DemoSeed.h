#pragma once

#include <cstdint>
#include <string>

#include "common/Result.h"
#include "server/core/DirectoryAdminQueries.h"
#include "server/core/DirectoryQueries.h"
#include "server/core/SqlConnection.h"

namespace kiv::server {

// Directories for trying the server out and for load tests, written through
// the administration's own statements.
class DemoSeed {
public:
    DemoSeed(const SqlConnection& connection, DirectoryQueries& directory, DirectoryAdminQueries& admin)
        : m_connection(connection), m_directory(directory), m_admin(admin) {}

    // Fills an empty directory with the demo company; does nothing when users exist.
    common::Result<bool> seedDemo();

    // Adds `count` users for load tests in one transaction with one prepared
    // statement: sign-in names prefix1 .. prefixN, passwords passwordPrefix1
    // .. passwordPrefixN, spread over `departments` departments (at least 1)
    // that are added first. Returns the number of users added.
    common::Result<std::int64_t> seedUsers(std::int64_t count, const std::string& prefix,
                                           const std::string& passwordPrefix, int departments = 10);

private:
    const SqlConnection& m_connection;
    DirectoryQueries& m_directory;
    DirectoryAdminQueries& m_admin;
};

}  // namespace kiv::server
