/*
 * Checks administration input on the caller's thread, then hands each database step to the
 * executor's run() and blocks until it returns. Every call uses the empty key, so all
 * administration work lands on one database thread in the order it is asked. m_changed is called
 * after each successful change, but not after failures or reads.
 */
#include "server/core/DirectoryAdmin.h"

#include "server/core/DbExecutor.h"

namespace kiv::server {

using common::Error;
using common::Ok;
using common::Result;

namespace {

// Strips spaces, tabs and line breaks from both ends: "  Sales\t" gives "Sales", and an all-blank
// name gives the empty string.
std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

Result<std::vector<DepartmentRow>> DirectoryAdmin::departments() {
    return m_db.run("", [](ServerDatabase& db) { return db.departments(); });
}

Result<std::vector<UserRow>> DirectoryAdmin::users() {
    return m_db.run("", [](ServerDatabase& db) { return db.users(); });
}

Result<std::int64_t> DirectoryAdmin::saveDepartment(DepartmentRow d) {
    d.groupName = trimmed(d.groupName);
    if (d.groupName.empty()) return Error{kDepartmentEmpty};
    // The lambda captures d by reference, which holds because run() waits for the task to finish.
    auto saved = m_db.run("", [&](ServerDatabase& db) { return db.saveDepartment(d); });
    if (saved) m_changed();
    return saved;
}

Result<std::int64_t> DirectoryAdmin::countDepartmentUsers(std::int64_t deptId) {
    return m_db.run("", [&](ServerDatabase& db) { return db.countDepartmentUsers(deptId); });
}

Result<Ok> DirectoryAdmin::deleteEmptyDepartment(std::int64_t deptId) {
    auto r = m_db.run("", [&](ServerDatabase& db) { return db.deleteDepartment(deptId); });
    if (r) m_changed();
    return r;
}

Result<Ok> DirectoryAdmin::moveUsersAndDelete(std::int64_t deptId, std::int64_t toDeptId) {
    auto r = m_db.run("", [&](ServerDatabase& db) { return db.moveUsersAndDeleteDepartment(deptId, toDeptId); });
    if (r) m_changed();
    return r;
}

Result<Ok> DirectoryAdmin::deleteWithUsers(std::int64_t deptId) {
    auto r = m_db.run("", [&](ServerDatabase& db) { return db.deleteDepartmentWithUsers(deptId); });
    if (r) m_changed();
    return r;
}

std::optional<std::string> DirectoryAdmin::checkUser(const UserRow& u, const std::string& password,
                                                     const std::string& confirmation) {
    // Checks run in this order and the first failure is returned, so a name problem is shown
    // before any password problem.
    if (u.userLog.empty()) return std::string(kNameEmpty);
    if (u.userLog.find_first_of("\t\r\n") != std::string::npos) return std::string(kNameCharacters);
    // Lengths count bytes in the wire code page, not characters, so a 20-letter name whose letters
    // take two bytes each is refused.
    if (m_cp.toWire(u.userLog).size() > 20) return std::string(kNameTooLong);
    auto taken = m_db.run("", [&](ServerDatabase& db) { return db.userLogTaken(u.userLog, u.id); });
    // A database error is returned as the message to show.
    if (!taken) return taken.error();
    if (taken.value()) return std::string(kNameTaken);
    // A present but empty string marks the user as not savable while leaving the text to the
    // caller.
    if (password != confirmation) return std::string();  // the caller shows its own mismatch text
    if (m_cp.toWire(password).size() > 7) return std::string(kPasswordTooLong);
    return std::nullopt;
}

Result<std::int64_t> DirectoryAdmin::saveUser(const UserRow& u) {
    auto r = m_db.run("", [&](ServerDatabase& db) -> Result<std::int64_t> {
        // Id 0 means a new user, and the new key is returned; otherwise the existing id is
        // returned after the update.
        if (u.id == 0) return db.addUser(u);
        auto done = db.updateUser(u);
        if (!done) return Error{done.error()};
        return u.id;
    });
    if (r) m_changed();
    return r;
}

Result<Ok> DirectoryAdmin::deleteUser(std::int64_t id) {
    auto r = m_db.run("", [&](ServerDatabase& db) { return db.deleteUser(id); });
    if (r) m_changed();
    return r;
}

}  // namespace kiv::server
