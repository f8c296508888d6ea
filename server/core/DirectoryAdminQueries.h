#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/Result.h"
#include "common/SessionRecords.h"
#include "server/core/DirectoryRows.h"
#include "server/core/SqlConnection.h"

namespace kiv::server {

// Changes to the directory (T_USER and T_GROUP) on one connection: the
// console's additions, edits and deletions of departments and users, and
// the password and details clients change themselves. Belongs to the
// thread of its connection.
class DirectoryAdminQueries {
public:
    explicit DirectoryAdminQueries(const SqlConnection& connection) : m_connection(connection) {}

    // The INSERT of one T_USER row, its 19 values bound in column order as
    // addUser binds them (for loads that prepare it once for many rows).
    static const char* const kAddUserSql;

    // The updates of "chgpass" and "chginfo", each in a transaction. The
    // account is the one whose UserLog is exactly `userLog`; changePassword
    // fails when there is none (nothing changed). A birthday that is not a
    // date leaves the stored birthday as it is and the other details are
    // stored; changeDetails then returns a note saying so.
    common::Result<common::Ok> changePassword(const std::string& userLog, const std::string& password);
    common::Result<std::optional<std::string>> changeDetails(const common::ChgInfoRecord& info);

    common::Result<std::int64_t> addDepartment(const DepartmentRow& d);
    common::Result<common::Ok> updateDepartment(const DepartmentRow& d);
    // Adds (id 0) or updates a department and gives all its users its rights,
    // in one transaction. Returns the department's key.
    common::Result<std::int64_t> saveDepartment(const DepartmentRow& d);
    // Gives every user of the department the department's rights.
    common::Result<common::Ok> overwriteDepartmentRights(std::int64_t deptId, const std::string& rights);
    common::Result<common::Ok> deleteDepartment(std::int64_t deptId);
    // In one transaction: the users move to `toDeptId` and the department goes.
    common::Result<common::Ok> moveUsersAndDeleteDepartment(std::int64_t deptId, std::int64_t toDeptId);
    // In one transaction: the department and all its users go.
    common::Result<common::Ok> deleteDepartmentWithUsers(std::int64_t deptId);
    common::Result<std::int64_t> addUser(const UserRow& u);
    common::Result<common::Ok> updateUser(const UserRow& u);
    common::Result<common::Ok> deleteUser(std::int64_t id);

private:
    const SqlConnection& m_connection;
};

}  // namespace kiv::server
