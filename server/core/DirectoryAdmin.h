#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/CodePage.h"
#include "common/Result.h"
#include "server/core/ServerDatabase.h"

namespace kiv::server {

class DbExecutor;

// The administration of departments, users and rights, as the console does
// it. Every call runs on a database thread and waits for it; every change
// tells the server that the directory changed. For one caller thread (the
// console's GUI thread).
class DirectoryAdmin {
public:
    DirectoryAdmin(DbExecutor& db, const common::CodePage& cp, std::function<void()> changed)
        : m_db(db), m_cp(cp), m_changed(std::move(changed)) {}

    common::Result<std::vector<DepartmentRow>> departments();
    common::Result<std::vector<UserRow>> users();

    // Adds (id 0) or saves a department and gives its users its rights, all
    // or nothing. The name is trimmed and must not be empty. Returns the key.
    common::Result<std::int64_t> saveDepartment(DepartmentRow d);
    common::Result<std::int64_t> countDepartmentUsers(std::int64_t deptId);
    common::Result<common::Ok> deleteEmptyDepartment(std::int64_t deptId);
    common::Result<common::Ok> moveUsersAndDelete(std::int64_t deptId, std::int64_t toDeptId);
    common::Result<common::Ok> deleteWithUsers(std::int64_t deptId);

    // Checks a user as the editor must before saving; nullopt when it may be
    // saved, else the message to show. `password` and `confirmation` are the
    // two password edits.
    std::optional<std::string> checkUser(const UserRow& u, const std::string& password,
                                         const std::string& confirmation);
    // Adds (id 0) or saves a user (after checkUser). Returns the user's key.
    common::Result<std::int64_t> saveUser(const UserRow& u);
    common::Result<common::Ok> deleteUser(std::int64_t id);

    // The password-mismatch message is the console's own text; the others:
    static constexpr const char* kNameEmpty = "The sign-in name must not be empty.";
    static constexpr const char* kNameTooLong = "The sign-in name is longer than 20 characters.";
    static constexpr const char* kNameCharacters = "The sign-in name must not contain tabs or line breaks.";
    static constexpr const char* kNameTaken = "Another user already has this sign-in name.";
    static constexpr const char* kPasswordTooLong =
        "The password is longer than 7 characters; such a password cannot be used to sign in.";
    static constexpr const char* kDepartmentEmpty = "The department name must not be empty.";

private:
    DbExecutor& m_db;
    const common::CodePage& m_cp;
    std::function<void()> m_changed;
};

}  // namespace kiv::server
