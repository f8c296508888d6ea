/*
 * Holds the SQL behind directory administration and a client's changes to its own account. Each
 * method gets the QSqlDatabase from the shared connection and binds values by position to a fixed
 * statement. Steps that touch several tables or must verify a result are wrapped in
 * sql::inTransaction, while single statements go through sql::execBound or a prepared QSqlQuery.
 * saveDepartment, moveUsersAndDeleteDepartment and deleteDepartmentWithUsers call the
 * single-statement methods inside their own transaction on the same connection. Text goes through
 * q() before binding, and T_USER.DeptID is bound as the department key written as text.
 */
#include "server/core/DirectoryAdminQueries.h"

#include <QString>
#include <QVariant>

namespace kiv::server {

using common::Error;
using common::Ok;
using common::Result;
using sql::q;

namespace {

constexpr const char* kChangePassword = "UPDATE T_USER SET PassWd = ? WHERE UserLog = ?";
// Whether the account now holds the password (drivers differ in what they
// report as rows affected, so the row is read back).
constexpr const char* kHasPassword = "SELECT COUNT(*) FROM T_USER WHERE UserLog = ? AND PassWd = ?";
// A client's own details; the birthday only when it was a date.
constexpr const char* kChangeDetails =
    "UPDATE T_USER SET Gender = ?, JobTitle = ?, FirstName = ?, LastName = ?, EMail = ?, "
    "Address = ?, PostCode = ?, HandSet = ?, Phone = ?, State = ?, City = ?, Remark = ?, Fax = ? WHERE UserLog = ?";
constexpr const char* kChangeDetailsAndBirthday =
    "UPDATE T_USER SET Gender = ?, JobTitle = ?, FirstName = ?, LastName = ?, EMail = ?, "
    "Address = ?, PostCode = ?, HandSet = ?, Phone = ?, State = ?, City = ?, Birthday = ?, Remark = ?, Fax = ? "
    "WHERE UserLog = ?";
constexpr const char* kAddGroup = "INSERT INTO T_GROUP (GroupName, Rights) VALUES (?, ?)";
constexpr const char* kUpdateGroup = "UPDATE T_GROUP SET GroupName = ?, Rights = ? WHERE ID = ?";
// Copies the department's rights onto every user in it, overwriting the rights the users held
// before.
constexpr const char* kSetDepartmentRights = "UPDATE T_USER SET Rights = ? WHERE DeptID = ?";
constexpr const char* kDeleteGroup = "DELETE FROM T_GROUP WHERE ID = ?";
// Bound with the target department first and the old one second, as moveUsersAndDeleteDepartment
// does.
constexpr const char* kMoveDepartmentUsers = "UPDATE T_USER SET DeptID = ? WHERE DeptID = ?";
constexpr const char* kDeleteDepartmentUsers = "DELETE FROM T_USER WHERE DeptID = ?";
constexpr const char* kUpdateUser =
    "UPDATE T_USER SET UserLog = ?, FirstName = ?, LastName = ?, PassWd = ?, DeptID = ?, Rights = ?, "
    "Gender = ?, JobTitle = ?, EMail = ?, Address = ?, PostCode = ?, HandSet = ?, Phone = ?, "
    "State = ?, City = ?, Disable = ?, Fax = ?, Birthday = ?, Remark = ? WHERE ID = ?";
constexpr const char* kDeleteUser = "DELETE FROM T_USER WHERE ID = ?";

}  // namespace

// Shared with DemoSeed::seedUsers, which binds its 19 values in this same column order.
const char* const DirectoryAdminQueries::kAddUserSql =
    "INSERT INTO T_USER (UserLog, FirstName, LastName, PassWd, DeptID, Rights, Gender, JobTitle, EMail, Address, "
    "PostCode, HandSet, Phone, State, City, Disable, Fax, Birthday, Remark) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The update and the read-back run in one transaction on one connection, so the check sees the
// update just made.
Result<Ok> DirectoryAdminQueries::changePassword(const std::string& userLog, const std::string& password) {
    QSqlDatabase db = m_connection.database();
    return sql::inTransaction<Ok>(db, [&]() -> Result<Ok> {
        QSqlQuery query(db);
        query.prepare(kChangePassword);
        query.addBindValue(q(password));
        query.addBindValue(q(userLog));
        if (!query.exec()) return sql::error("cannot change the password", query.lastError());
        // A name that names no account (another letter case, an account
        // deleted meanwhile) changes nothing: that is a failure, not a change.
        QSqlQuery check(db);
        check.setForwardOnly(true);
        check.prepare(kHasPassword);
        check.addBindValue(q(userLog));
        check.addBindValue(q(password));
        if (!check.exec() || !check.next())
            return sql::error("cannot read the changed password", check.lastError());
        // A count of 0 means no row holds this name and password after the update, which is
        // reported as a missing user.
        if (check.value(0).toLongLong() == 0) return Error{"there is no user \"" + userLog + "\""};
        return Ok{};
    });
}

Result<std::optional<std::string>> DirectoryAdminQueries::changeDetails(const common::ChgInfoRecord& r) {
    std::optional<std::string> birthday;
    std::optional<std::string> unread;
    // A blank or whitespace-only birthday keeps the stored one with no warning. A non-blank one
    // that parseBirthday rejects also keeps it, but a warning is returned.
    if (!QString::fromStdString(r.birthday).trimmed().isEmpty()) {
        birthday = parseBirthday(r.birthday);
        if (!birthday) unread = "the birthday \"" + r.birthday + "\" is not a date; the stored birthday is kept";
    }
    QSqlDatabase db = m_connection.database();
    // The value is the birthday warning, or nothing when every field was taken; a failed update
    // comes back as an error instead.
    return sql::inTransaction<std::optional<std::string>>(db, [&]() -> Result<std::optional<std::string>> {
        QSqlQuery query(db);
        query.prepare(birthday ? kChangeDetailsAndBirthday : kChangeDetails);
        // The eleven text fields bind in the statement's order. The birthday, when present, comes
        // before remark and fax, and the sign-in name fills the WHERE clause last.
        for (const std::string* v : {&r.gender, &r.jobTitle, &r.firstName, &r.lastName, &r.email, &r.address,
                                     &r.postCode, &r.handSet, &r.phone, &r.state, &r.city})
            query.addBindValue(q(*v));
        if (birthday) query.addBindValue(q(*birthday));
        query.addBindValue(q(r.remark));
        query.addBindValue(q(r.fax));
        query.addBindValue(q(r.userId));
        if (!query.exec()) return sql::error("cannot change the details", query.lastError());
        // The other details are saved even when the birthday was unreadable; the caller gets the
        // warning as the value.
        return unread;
    });
}

Result<std::int64_t> DirectoryAdminQueries::addDepartment(const DepartmentRow& d) {
    QSqlDatabase db = m_connection.database();
    QSqlQuery query(db);
    query.prepare(kAddGroup);
    query.addBindValue(q(d.groupName));
    query.addBindValue(q(d.rights));
    if (!query.exec()) return sql::error("cannot add the department", query.lastError());
    // The new key is read through sql::newKey from the same connection and query right after the
    // insert.
    return sql::newKey(db, query, "T_GROUP");
}

Result<std::int64_t> DirectoryAdminQueries::addUser(const UserRow& u) {
    QSqlDatabase db = m_connection.database();
    QSqlQuery query(db);
    query.prepare(kAddUserSql);
    // Fifteen text fields, then Disable, Fax, Birthday and Remark, make up the 19 values of
    // kAddUserSql.
    for (const std::string* v : {&u.userLog, &u.firstName, &u.lastName, &u.passWd, &u.deptId, &u.rights, &u.gender,
                                 &u.jobTitle, &u.email, &u.address, &u.postCode, &u.handSet, &u.phone, &u.state,
                                 &u.city})
        query.addBindValue(q(*v));
    query.addBindValue(u.disabled ? 1 : 0);
    query.addBindValue(q(u.fax));
    // An empty birthday is bound as a null value of string type, not as an empty string.
    query.addBindValue(u.birthday.empty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(q(u.birthday)));
    query.addBindValue(q(u.remark));
    if (!query.exec()) return sql::error("cannot add the user", query.lastError());
    return sql::newKey(db, query, "T_USER");
}

Result<Ok> DirectoryAdminQueries::updateDepartment(const DepartmentRow& d) {
    QSqlDatabase db = m_connection.database();
    return sql::execBound(db, kUpdateGroup, {q(d.groupName), q(d.rights), static_cast<qlonglong>(d.id)},
                          "cannot save the department");
}

// The add (for id 0) or update, and the copy of the rights to the department's users, run in one
// transaction. An error at either step ends it and is returned.
Result<std::int64_t> DirectoryAdminQueries::saveDepartment(const DepartmentRow& d) {
    QSqlDatabase db = m_connection.database();
    return sql::inTransaction<std::int64_t>(db, [&]() -> Result<std::int64_t> {
        std::int64_t id = d.id;
        // A new department has no users yet, so the rights update below changes no rows, but it
        // still runs.
        if (id == 0) {
            auto added = addDepartment(d);
            if (!added) return added;
            id = added.value();
        } else {
            auto updated = updateDepartment(d);
            if (!updated) return Error{updated.error()};
        }
        auto rights = overwriteDepartmentRights(id, d.rights);
        if (!rights) return Error{rights.error()};
        return id;
    });
}

Result<Ok> DirectoryAdminQueries::overwriteDepartmentRights(std::int64_t deptId, const std::string& rights) {
    QSqlDatabase db = m_connection.database();
    // The key is bound as text, matching how T_USER.DeptID is bound throughout this file.
    return sql::execBound(db, kSetDepartmentRights, {q(rights), q(std::to_string(deptId))},
                          "cannot give the users the department's rights");
}

Result<Ok> DirectoryAdminQueries::deleteDepartment(std::int64_t deptId) {
    QSqlDatabase db = m_connection.database();
    return sql::execBound(db, kDeleteGroup, {static_cast<qlonglong>(deptId)}, "cannot delete the department");
}

Result<Ok> DirectoryAdminQueries::moveUsersAndDeleteDepartment(std::int64_t deptId, std::int64_t toDeptId) {
    QSqlDatabase db = m_connection.database();
    return sql::inTransaction<Ok>(db, [&]() -> Result<Ok> {
        // Users are moved before the department row is deleted, so a failed move returns before
        // anything is deleted.
        auto moved = sql::execBound(db, kMoveDepartmentUsers, {q(std::to_string(toDeptId)), q(std::to_string(deptId))},
                                    "cannot move the users");
        if (!moved) return moved;
        return deleteDepartment(deptId);
    });
}

Result<Ok> DirectoryAdminQueries::deleteDepartmentWithUsers(std::int64_t deptId) {
    QSqlDatabase db = m_connection.database();
    return sql::inTransaction<Ok>(db, [&]() -> Result<Ok> {
        // The department's users are deleted first, then the department row; a failure at either
        // step is returned from the transaction.
        auto gone = sql::execBound(db, kDeleteDepartmentUsers, {q(std::to_string(deptId))},
                                   "cannot delete the department's users");
        if (!gone) return gone;
        return deleteDepartment(deptId);
    });
}

Result<Ok> DirectoryAdminQueries::updateUser(const UserRow& u) {
    QSqlDatabase db = m_connection.database();
    QVariantList values;
    for (const std::string* v : {&u.userLog, &u.firstName, &u.lastName, &u.passWd, &u.deptId, &u.rights, &u.gender,
                                 &u.jobTitle, &u.email, &u.address, &u.postCode, &u.handSet, &u.phone, &u.state,
                                 &u.city})
        values << q(*v);
    // Binds the same 19 columns as addUser in kUpdateUser's order, with the user's numeric key
    // last for the WHERE clause.
    values << (u.disabled ? 1 : 0) << q(u.fax)
           << (u.birthday.empty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(q(u.birthday))) << q(u.remark)
           << static_cast<qlonglong>(u.id);
    return sql::execBound(db, kUpdateUser, values, "cannot save the user");
}

Result<Ok> DirectoryAdminQueries::deleteUser(std::int64_t id) {
    QSqlDatabase db = m_connection.database();
    return sql::execBound(db, kDeleteUser, {static_cast<qlonglong>(id)}, "cannot delete the user");
}

}  // namespace kiv::server
