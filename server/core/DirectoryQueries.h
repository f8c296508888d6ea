#pragma once

#include <QSqlQuery>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Result.h"
#include "server/core/DirectoryRows.h"
#include "server/core/SqlConnection.h"

namespace kiv::server {

// Reads of the directory (T_USER and T_GROUP) on one connection: the
// sign-in check, the directory text every client gets, and the rows the
// console lists. Belongs to the thread of its connection.
class DirectoryQueries {
public:
    explicit DirectoryQueries(const SqlConnection& connection) : m_connection(connection) {}

    // The first user (by ID) whose UserLog equals `name` exactly, with the
    // name of its department; nullopt when there is none.
    common::Result<std::optional<UserAccount>> findUser(const std::string& name);

    // One line per enabled user: 19 TAB-separated fields, CR LF after each.
    common::Result<std::string> directoryText();

    common::Result<std::vector<DepartmentRow>> departments();  // in key order
    common::Result<std::vector<UserRow>> users();              // in key order, with deptName
    common::Result<std::int64_t> countDepartmentUsers(std::int64_t deptId);
    // True when another user (not `exceptId`) has this sign-in name, letter case ignored.
    common::Result<bool> userLogTaken(const std::string& userLog, std::int64_t exceptId);
    common::Result<std::int64_t> countUsers();

private:
    // Runs the statement kept in `kept` (prepared on first use) with one
    // bound value; the query is then positioned before its first row. On a
    // failure the statement is dropped, to be prepared anew next time.
    common::Result<QSqlQuery*> runKept(std::unique_ptr<QSqlQuery>& kept, const char* statement, const QVariant& value,
                                       const char* what);

    const SqlConnection& m_connection;
    // Statements of every sign-in, prepared once per connection.
    std::unique_ptr<QSqlQuery> m_findUser;
    std::unique_ptr<QSqlQuery> m_groupById;
};

}  // namespace kiv::server
