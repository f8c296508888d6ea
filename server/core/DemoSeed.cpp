/*
 * Writes sample directories through DirectoryAdminQueries, each run inside sql::inTransaction on
 * the connection's database. seedDemo adds three departments and eight users, but only into a
 * directory without users. seedUsers adds generated departments and then any number of numbered
 * users through one prepared insert.
 */
#include "server/core/DemoSeed.h"

#include <QString>
#include <QVariant>

#include <algorithm>

namespace kiv::server {

using common::Error;
using common::Result;
using sql::q;

// Returns false without writing when any user exists and true after seeding; a failed count is
// passed on as an error.
Result<bool> DemoSeed::seedDemo() {
    auto count = m_directory.countUsers();
    if (!count) return Error{count.error()};
    if (count.value() > 0) return false;
    QSqlDatabase db = m_connection.database();
    return sql::inTransaction<bool>(db, [&]() -> Result<bool> {
        const DepartmentRow depts[] = {{0, "Management", "11111111"}, {0, "Engineering", "11111110"},
                                       {0, "Sales", "11001100"}};
        std::vector<std::string> ids;
        // Department keys are kept in order so the users below can refer to them by index. They
        // are kept as text because a user row holds its department as a string.
        for (const DepartmentRow& d : depts) {
            auto id = m_admin.addDepartment(d);
            if (!id) return Error{id.error()};
            ids.push_back(std::to_string(id.value()));
        }
        struct Demo {
            const char *log, *first, *last, *pass;
            int dept;  // index into ids, -1 for none
            const char *rights, *gender, *job;
        };
        const Demo users[] = {
            {"alice", "Alice", "Archer", "alice1", 0, "11111111", "Female", "Director"},
            {"bob", "Bob", "Baker", "bob1", 1, "11111110", "Male", "Developer"},
            {"carol", "Carol", "Chen", "carol1", 1, "11111110", "Female", "Developer"},
            {"dave", "Dave", "Diaz", "dave1", 1, "10101010", "Male", "Tester"},
            {"erin", "Erin", "Evans", "erin1", 2, "11001100", "Female", "Sales lead"},
            {"frank", "Frank", "Fox", "frank1", 2, "11001100", "Male", "Sales"},
            {"grace", "Grace", "Green", "grace1", 2, "01000000", "Female", "Assistant"},
            {"henry", "Henry", "Hall", "henry1", -1, "00000000", "Male", "Contractor"},
        };
        for (const Demo& d : users) {
            UserRow u;
            u.userLog = d.log;
            u.firstName = d.first;
            u.lastName = d.last;
            u.passWd = d.pass;
            // A dept of -1 leaves the department empty, as for henry.
            u.deptId = d.dept >= 0 ? ids[static_cast<std::size_t>(d.dept)] : "";
            u.rights = d.rights;
            u.gender = d.gender;
            u.jobTitle = d.job;
            u.email = std::string(d.log) + "@kiv.example";
            u.city = "Springfield";
            // The first failed insert ends the run, and its error is returned from the
            // transaction.
            auto id = m_admin.addUser(u);
            if (!id) return Error{id.error()};
        }
        return true;
    });
}

Result<std::int64_t> DemoSeed::seedUsers(std::int64_t count, const std::string& prefix,
                                         const std::string& passwordPrefix, int departments) {
    QSqlDatabase db = m_connection.database();
    return sql::inTransaction<std::int64_t>(db, [&]() -> Result<std::int64_t> {
        std::vector<QString> deptIds;
        // At least one department is always added, so the modulo below never divides by zero. The
        // departments are added even when count is 0.
        for (int d = 1; d <= std::max(1, departments); ++d) {
            auto id = m_admin.addDepartment(DepartmentRow{0, "Department " + std::to_string(d), "11111110"});
            if (!id) return Error{id.error()};
            deptIds.push_back(QString::number(id.value()));
        }
        // One statement, prepared once; each row only rebinds its values.
        QSqlQuery query(db);
        // Values are bound by position and must follow the column order of kAddUserSql, the same
        // statement that addUser uses.
        if (!query.prepare(DirectoryAdminQueries::kAddUserSql)) return sql::error("cannot prepare the user insert", query.lastError());
        for (std::int64_t i = 1; i <= count; ++i) {
            const QString n = QString::number(i);
            const QString log = q(prefix) + n;
            const QVariant values[19] = {log,
                                         QString("First ") + n,
                                         QString("Last ") + n,
                                         q(passwordPrefix) + n,
                                         deptIds[static_cast<std::size_t>(i) % deptIds.size()],
                                         QString("11111110"),
                                         QString(i % 2 ? "Female" : "Male"),
                                         QString("Engineer"),
                                         log + "@kiv.example",
                                         QString("1 Main Street"),
                                         QString("12345"),
                                         QString("555-0100"),
                                         QString("555-0199"),
                                         QString("State"),
                                         QString("Springfield"),
                                         0,
                                         QString("555-0198"),
                                         QString("1990-01-01"),
                                         QString("")};
            for (int v = 0; v < 19; ++v) query.bindValue(v, values[v]);
            if (!query.exec()) return sql::error("cannot add a user", query.lastError());
        }
        // Returns count as given, since each row was either inserted or ended the run with an
        // error.
        return count;
    });
}

}  // namespace kiv::server
