/*
 * Reads the directory tables through Qt SQL on the connection given at construction. findUser runs
 * on each sign-in and uses two statements that runKept prepares once and keeps; it looks up the
 * department name only when DeptID reads as a number. Every other read builds, runs and drops a
 * query of its own. directoryText and users both join users to departments in memory, from one
 * read of T_GROUP, so no user needs a query of its own. Each read returns an error Result as soon
 * as a statement cannot run, and no partial rows.
 */
#include "server/core/DirectoryQueries.h"

#include <QString>

#include <map>

namespace kiv::server {

using common::Error;
using common::Result;
using sql::q;
using sql::s;

namespace {

// ORDER BY ID means the row findUser takes, the first one, is the lowest key when several rows
// share the exact UserLog.
constexpr const char* kFindUser =
    "SELECT UserLog, FirstName, PassWd, DeptID, Rights, Disable FROM T_USER WHERE UserLog = ? ORDER BY ID";
constexpr const char* kGroupById = "SELECT GroupName FROM T_GROUP WHERE ID = ?";
constexpr const char* kAllGroups = "SELECT ID, GroupName FROM T_GROUP";
// The column order here is the index order directoryText reads (0 to 15). Only enabled rows are
// selected, which is why the disabled field it writes is always "False".
constexpr const char* kDirectoryUsers =
    "SELECT UserLog, FirstName, LastName, DeptID, Gender, JobTitle, EMail, Address, PostCode, HandSet, Phone, "
    "State, City, Birthday, Remark, Fax FROM T_USER WHERE Disable = 0 ORDER BY ID";
constexpr const char* kDepartments = "SELECT ID, GroupName, Rights FROM T_GROUP ORDER BY ID";
// Columns 1 to 16 feed the pointer array in users() in this order, followed by Birthday (17),
// Remark (18) and Disable (19). A column moved here must be moved there too.
constexpr const char* kUsers =
    "SELECT ID, UserLog, FirstName, LastName, PassWd, DeptID, Rights, Gender, JobTitle, EMail, "
    "Address, PostCode, HandSet, Phone, State, City, Fax, Birthday, Remark, Disable FROM T_USER "
    "ORDER BY ID";
constexpr const char* kCountDepartmentUsers = "SELECT COUNT(*) FROM T_USER WHERE DeptID = ?";
// UPPER on both sides ignores letter case, so "Bob" counts as taken when "BOB" exists. The ID test
// leaves out the row being edited, so a user may keep its own name.
constexpr const char* kUserLogTaken = "SELECT COUNT(*) FROM T_USER WHERE UPPER(UserLog) = UPPER(?) AND ID <> ?";
constexpr const char* kCountUsers = "SELECT COUNT(*) FROM T_USER";

}  // namespace

Result<QSqlQuery*> DirectoryQueries::runKept(std::unique_ptr<QSqlQuery>& kept, const char* statement,
                                             const QVariant& value, const char* what) {
    // The statement is prepared only on first use, or after a failure has reset it; later calls
    // just bind and run it.
    if (!kept) {
        auto prepared = std::make_unique<QSqlQuery>(m_connection.database());
        prepared->setForwardOnly(true);
        // After a failed prepare `kept` stays empty, so the next call tries to prepare again.
        if (!prepared->prepare(statement)) return sql::error(what, prepared->lastError());
        kept = std::move(prepared);
    }
    kept->addBindValue(value);
    if (!kept->exec()) {
        const Error e = sql::error(what, kept->lastError());
        kept.reset();  // prepared anew next time, in case the connection was reset
        return e;
    }
    // The query stays owned by `kept`. Callers read their rows and call finish() before the same
    // statement runs again.
    return kept.get();
}

Result<std::optional<UserAccount>> DirectoryQueries::findUser(const std::string& name) {
    auto found = runKept(m_findUser, kFindUser, q(name), "cannot read T_USER");
    if (!found) return Error{found.error()};
    QSqlQuery& query = *found.value();
    // No matching row gives an empty optional, not an error, so the caller can tell an unknown
    // name from a failed read.
    if (!query.next()) {
        query.finish();
        return std::optional<UserAccount>{};
    }
    UserAccount a;
    a.userLog = s(query.value(0));
    a.firstName = s(query.value(1));
    a.passWd = s(query.value(2));
    a.deptId = s(query.value(3));
    a.rights = s(query.value(4));
    a.disabled = query.value(5).toLongLong() != 0;
    query.finish();
    bool numeric = false;
    // DeptID is text, so it is trimmed and read as a number: " 12 " gives 12. An empty or
    // non-numeric value skips the department query and leaves groupName empty.
    const qlonglong dept = QString::fromStdString(a.deptId).trimmed().toLongLong(&numeric);
    if (numeric) {
        auto read = runKept(m_groupById, kGroupById, dept, "cannot read T_GROUP");
        if (!read) return Error{read.error()};
        QSqlQuery& group = *read.value();
        // A number with no T_GROUP row also leaves groupName empty.
        if (group.next()) a.groupName = s(group.value(0));
        group.finish();
    }
    return std::optional<UserAccount>(std::move(a));
}

Result<std::string> DirectoryQueries::directoryText() {
    QSqlDatabase db = m_connection.database();
    // Every department is read first into a map keyed by its numeric ID, so each user line finds
    // its department name without a query.
    std::map<qlonglong, std::string> groups;
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(kAllGroups)) return sql::error("cannot read T_GROUP", query.lastError());
        while (query.next()) groups[query.value(0).toLongLong()] = s(query.value(1));
    }
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(kDirectoryUsers)) return sql::error("cannot read T_USER", query.lastError());
    std::string out;
    while (query.next()) {
        const std::string userLog = s(query.value(0));
        // These are the defaults for a user whose DeptID is not a number or names no department:
        // such users are listed under department 0, "Others".
        std::string deptId = "0", deptName = "Others";
        bool numeric = false;
        const qlonglong id = query.value(3).toString().trimmed().toLongLong(&numeric);
        if (numeric) {
            if (auto it = groups.find(id); it != groups.end()) {
                // The stored DeptID value is written as read, not the parsed number.
                deptId = s(query.value(3));
                deptName = it->second;
            }
        }
        // The array's order is the field order of a directory line, and its 19 entries match the
        // loop bound below.
        const std::string fields[19] = {
            userLog,                                                   // sign-in name
            userLog,                                                   // display name (English)
            s(query.value(1)),  s(query.value(2)),                      // first, last name
            deptId,             deptName,                              // department
            s(query.value(4)),  s(query.value(5)),  s(query.value(6)),  // gender, job title, e-mail
            s(query.value(7)),  s(query.value(8)),  s(query.value(9)),  // address, post code, mobile
            s(query.value(10)), s(query.value(11)), s(query.value(12)), // phone, state, city
            birthdayText(s(query.value(13))),                          // birthday
            s(query.value(14)),                                        // remark
            "False",                                                   // disabled flag
            s(query.value(15)),                                        // fax
        };
        for (int i = 0; i < 19; ++i) {
            // A TAB goes before every field but the first. So fields "a" and "b" give "a\tb", and
            // the line ends in CR LF with no trailing TAB.
            if (i) out += '\t';
            out += fields[i];
        }
        out += "\r\n";
    }
    return out;
}

Result<std::vector<DepartmentRow>> DirectoryQueries::departments() {
    QSqlDatabase db = m_connection.database();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(kDepartments))
        return sql::error("cannot read T_GROUP", query.lastError());
    std::vector<DepartmentRow> out;
    while (query.next()) out.push_back({query.value(0).toLongLong(), s(query.value(1)), s(query.value(2))});
    return out;
}

Result<std::vector<UserRow>> DirectoryQueries::users() {
    // Departments are read first so each user's department can be named. If that read fails,
    // users() fails with its error.
    auto depts = departments();
    if (!depts) return Error{depts.error()};
    std::map<std::string, std::string> names;
    // The keys are the decimal text of each ID, and a user's DeptID is matched as trimmed text. So
    // "7" and " 7 " find department 7, but "07" does not.
    for (const auto& d : depts.value()) names[std::to_string(d.id)] = d.groupName;
    QSqlDatabase db = m_connection.database();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(kUsers))
        return sql::error("cannot read T_USER", query.lastError());
    std::vector<UserRow> out;
    while (query.next()) {
        UserRow u;
        u.id = query.value(0).toLongLong();
        // These 16 targets take columns 1 to 16 of kUsers, in order.
        std::string* fields[] = {&u.userLog, &u.firstName, &u.lastName, &u.passWd, &u.deptId, &u.rights,
                                 &u.gender,  &u.jobTitle,  &u.email,    &u.address, &u.postCode, &u.handSet,
                                 &u.phone,   &u.state,     &u.city,     &u.fax};
        for (int i = 0; i < 16; ++i) *fields[i] = s(query.value(i + 1));
        u.birthday = birthdayText(s(query.value(17)));
        u.remark = s(query.value(18));
        u.disabled = query.value(19).toLongLong() != 0;
        const auto it = names.find(QString::fromStdString(u.deptId).trimmed().toStdString());
        // A DeptID that names no department gives an empty deptName.
        u.deptName = it == names.end() ? std::string() : it->second;
        out.push_back(std::move(u));
    }
    return out;
}

Result<std::int64_t> DirectoryQueries::countDepartmentUsers(std::int64_t deptId) {
    QSqlDatabase db = m_connection.database();
    QSqlQuery query(db);
    query.prepare(kCountDepartmentUsers);
    // The department key is bound as its decimal text, so 7 is bound as "7".
    query.addBindValue(q(std::to_string(deptId)));
    // A failed run and an empty result are both reported as an error, with the query's last error.
    if (!query.exec() || !query.next()) return sql::error("cannot count the department's users", query.lastError());
    return static_cast<std::int64_t>(query.value(0).toLongLong());
}

Result<bool> DirectoryQueries::userLogTaken(const std::string& userLog, std::int64_t exceptId) {
    QSqlDatabase db = m_connection.database();
    QSqlQuery query(db);
    query.prepare(kUserLogTaken);
    query.addBindValue(q(userLog));
    query.addBindValue(static_cast<qlonglong>(exceptId));
    if (!query.exec() || !query.next()) return sql::error("cannot check the sign-in name", query.lastError());
    // Any count above zero means the name is taken.
    return query.value(0).toLongLong() > 0;
}

Result<std::int64_t> DirectoryQueries::countUsers() {
    QSqlDatabase db = m_connection.database();
    QSqlQuery query(db);
    if (!query.exec(kCountUsers) || !query.next()) return sql::error("cannot count users", query.lastError());
    return static_cast<std::int64_t>(query.value(0).toLongLong());
}

}  // namespace kiv::server
