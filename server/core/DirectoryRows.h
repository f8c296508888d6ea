#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kiv::server {

// One user as the sign-in check needs it.
struct UserAccount {
    std::string userLog, firstName, passWd, deptId, rights, groupName;
    bool disabled = false;
};

// A department or user row as the administration and the demo seed write them.
struct DepartmentRow {
    std::int64_t id = 0;
    std::string groupName, rights;
};
struct UserRow {
    std::int64_t id = 0;
    std::string deptName;  // looked up from T_GROUP when read; not stored
    std::string userLog, firstName, lastName, passWd, deptId, rights, gender, jobTitle, email, address, postCode,
        handSet, phone, state, city, fax, birthday, remark;
    bool disabled = false;
};

// The date text of a Birthday value: "YYYY-MM-DD", with " hh:mm:ss" when the
// time is not midnight; empty for an empty or unreadable value.
std::string birthdayText(const std::string& stored);
// Reads a birthday text as a client sends it: year first ("1990-12-25",
// "1990/12/25"), month/day/year ("12/25/1990") or day.month.year
// ("25.12.1990"), each with an optional time; nullopt when it is not a date.
std::optional<std::string> parseBirthday(const std::string& text);

}  // namespace kiv::server
