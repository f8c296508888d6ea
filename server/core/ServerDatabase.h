#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/CodePage.h"
#include "common/Result.h"
#include "common/SessionRecords.h"
#include "common/StringCipher.h"
#include "server/core/DbConfig.h"
#include "server/core/DemoSeed.h"
#include "server/core/DirectoryAdminQueries.h"
#include "server/core/DirectoryQueries.h"
#include "server/core/DirectoryRows.h"
#include "server/core/OfflineItems.h"
#include "server/core/SchemaSetup.h"
#include "server/core/SqlConnection.h"
#include "server/core/StoredItem.h"

namespace kiv::server {

// The server's data layer on one Qt SQL connection: the one object the
// server's database threads hold. Each concern lives in its own part, which
// keeps its statements beside it (all values bound as parameters):
// SchemaSetup (tables and the dialects), DirectoryQueries (reads of users
// and departments), DirectoryAdminQueries (changes to them), OfflineItems
// (the store of undelivered items) and DemoSeed. An object belongs to the
// thread that opened it (Qt SQL connections are per thread); the server runs
// them on its database threads, never on network threads.
class ServerDatabase {
public:
    // Opens a connection under a name unique in the process. `cp` is the
    // code page of the wire, in which stored items' bytes are read as text.
    static common::Result<std::unique_ptr<ServerDatabase>> open(const DbConfig& config, const std::string& connectionName,
                                                                const common::CodePage& cp = common::CodePage::utf8());
    ServerDatabase(const ServerDatabase&) = delete;
    ServerDatabase& operator=(const ServerDatabase&) = delete;

    // See SchemaSetup::ensure.
    common::Result<common::Ok> ensureSchema() { return SchemaSetup(m_connection).ensure(); }

    // Reads of the directory: see DirectoryQueries.
    common::Result<std::optional<UserAccount>> findUser(const std::string& name) { return m_directory.findUser(name); }
    common::Result<std::string> directoryText() { return m_directory.directoryText(); }
    common::Result<std::vector<DepartmentRow>> departments() { return m_directory.departments(); }
    common::Result<std::vector<UserRow>> users() { return m_directory.users(); }
    common::Result<std::int64_t> countDepartmentUsers(std::int64_t deptId) {
        return m_directory.countDepartmentUsers(deptId);
    }
    common::Result<bool> userLogTaken(const std::string& userLog, std::int64_t exceptId) {
        return m_directory.userLogTaken(userLog, exceptId);
    }
    common::Result<std::int64_t> countUsers() { return m_directory.countUsers(); }

    // Changes to the directory: see DirectoryAdminQueries.
    common::Result<common::Ok> changePassword(const std::string& userLog, const std::string& password) {
        return m_admin.changePassword(userLog, password);
    }
    common::Result<std::optional<std::string>> changeDetails(const common::ChgInfoRecord& info) {
        return m_admin.changeDetails(info);
    }
    common::Result<std::int64_t> addDepartment(const DepartmentRow& d) { return m_admin.addDepartment(d); }
    common::Result<common::Ok> updateDepartment(const DepartmentRow& d) { return m_admin.updateDepartment(d); }
    common::Result<std::int64_t> saveDepartment(const DepartmentRow& d) { return m_admin.saveDepartment(d); }
    common::Result<common::Ok> overwriteDepartmentRights(std::int64_t deptId, const std::string& rights) {
        return m_admin.overwriteDepartmentRights(deptId, rights);
    }
    common::Result<common::Ok> deleteDepartment(std::int64_t deptId) { return m_admin.deleteDepartment(deptId); }
    common::Result<common::Ok> moveUsersAndDeleteDepartment(std::int64_t deptId, std::int64_t toDeptId) {
        return m_admin.moveUsersAndDeleteDepartment(deptId, toDeptId);
    }
    common::Result<common::Ok> deleteDepartmentWithUsers(std::int64_t deptId) {
        return m_admin.deleteDepartmentWithUsers(deptId);
    }
    common::Result<std::int64_t> addUser(const UserRow& u) { return m_admin.addUser(u); }
    common::Result<common::Ok> updateUser(const UserRow& u) { return m_admin.updateUser(u); }
    common::Result<common::Ok> deleteUser(std::int64_t id) { return m_admin.deleteUser(id); }

    // The offline store: see OfflineItems.
    common::Result<common::Ok> storeItem(const StoredItem& item) { return m_offline.storeItem(item); }
    common::Result<std::vector<std::string>> storeRequests(const std::vector<StoreRequest>& requests) {
        return m_offline.storeRequests(requests);
    }
    void setOfflineLimits(OfflineLimits limits) { m_offline.setOfflineLimits(limits); }
    void shareSenderUsage(std::shared_ptr<SenderUsage> usage) {
        m_offline.shareSenderUsage(std::move(usage));
    }
    common::Result<std::vector<StoredItem>> readItems(const std::string& receiver, std::int64_t afterId, int limit) {
        return m_offline.readItems(receiver, afterId, limit);
    }
    common::Result<common::Ok> deleteItems(const std::vector<std::int64_t>& ids) { return m_offline.deleteItems(ids); }
    common::Result<std::vector<StoredItem>> takeItems(const std::string& receiver) {
        return m_offline.takeItems(receiver);
    }
    common::Result<std::vector<StoredItem>> allItems() { return m_offline.allItems(); }
    common::Result<std::set<std::string>> fileOfferNames() { return m_offline.fileOfferNames(); }
    using Conversion = OfflineItems::Conversion;
    common::Result<Conversion> convertStoredTexts(bool encrypt, const common::StringCipher& cipher) {
        return m_offline.convertStoredTexts(encrypt, cipher);
    }

    // Demo and load-test directories: see DemoSeed.
    common::Result<bool> seedDemo() { return DemoSeed(m_connection, m_directory, m_admin).seedDemo(); }
    common::Result<std::int64_t> seedUsers(std::int64_t count, const std::string& prefix,
                                           const std::string& passwordPrefix, int departments = 10) {
        return DemoSeed(m_connection, m_directory, m_admin).seedUsers(count, prefix, passwordPrefix, departments);
    }

    // Raw access for tests and administration of the same connection.
    const std::string& connectionName() const { return m_connection.name(); }

private:
    ServerDatabase(const std::string& name, const common::CodePage& cp)
        : m_connection(name), m_directory(m_connection), m_admin(m_connection), m_offline(m_connection, cp) {}

    // First: closed after the statements the parts below keep prepared.
    SqlConnection m_connection;
    DirectoryQueries m_directory;
    DirectoryAdminQueries m_admin;
    OfflineItems m_offline;
};

}  // namespace kiv::server
