/*
 * Enforces single ownership and a per-account byte quota on relayed uploads. begin() checks the
 * in-memory list of active uploads and a fresh folder listing, registers the upload, and returns
 * an Upload handle that shares ownership of the ledger. Through the handle, an upload reports its
 * growth and performs the completing rename, and the handle removes the upload from the active
 * list when it is destroyed. Every check and change of the ledger's state runs under one mutex, so
 * checks and registrations of concurrent uploads do not interleave.
 */
#include "server/core/RelayLedger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "common/MutexLock.h"
#include "server/core/RelayFolder.h"

namespace kiv::server {

namespace fs = std::filesystem;

// Destroying the handle removes the active entry, so an upload stops counting toward the quota
// whatever its outcome.
RelayLedger::Upload::~Upload() { m_ledger->end(m_id); }

bool RelayLedger::Upload::grow(std::uint64_t size) { return m_ledger->grow(m_id, size); }

RelayLedger::Outcome RelayLedger::Upload::complete(const std::string& temporaryPath) {
    return m_ledger->complete(m_id, temporaryPath);
}

RelayLedger::Holdings RelayLedger::readFolder(const std::string& folder, const std::string& storedName,
                                              const std::string& account) {
    Holdings h;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const auto record = RelayFolder::ownerRecordOf(entry.path().filename().string());
        if (!record) continue;
        if (record->storedName == storedName) {
            (record->account == account ? h.ownedByAccount : h.ownedByOthers) = true;
        } else if (record->account == account) {
            struct stat st {};
            const std::string file = folder + "/" + record->storedName;
            // stat follows links and only regular files count, so a record whose file is gone or
            // cannot be read adds nothing.
            if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                h.others += static_cast<std::uint64_t>(st.st_size);
        }
    }
    struct stat st {};
    // lstat is used, so any entry of that name, a link or a folder included, counts as existing.
    h.fileExists = ::lstat((folder + "/" + storedName).c_str(), &st) == 0;
    return h;
}

std::uint64_t RelayLedger::inProgressLocked(const std::string& account) const {
    std::uint64_t sum = 0;
    for (const auto& [id, a] : m_active) {
        if (a.account == account) sum += a.size;
    }
    return sum;
}

RelayLedger::Outcome RelayLedger::begin(const std::string& folder, const std::string& storedName,
                                        const std::string& account, std::unique_ptr<Upload>& upload) {
    common::MutexLock lock(m_mutex);
    for (const auto& [id, a] : m_active) {
        // An upload of the same name by the same account may run alongside.
        if (a.folder == folder && a.storedName == storedName && a.account != account)
            return Outcome::NotOwner;
    }
    const Holdings h = readFolder(folder, storedName, account);
    if (h.ownedByOthers || (h.fileExists && !h.ownedByAccount)) return Outcome::NotOwner;
    // The new upload counts as 0 bytes here. Example: quota 100, other files 60, another upload of
    // the account at 50: 110 > 100 gives OverQuota.
    if (m_quota > 0 && h.others + inProgressLocked(account) > m_quota) return Outcome::OverQuota;
    const std::uint64_t id = m_nextId++;
    m_active.emplace(id, Active{folder, storedName, account, 0, h.others});
    upload.reset(new Upload(shared_from_this(), id));
    return Outcome::Done;
}

bool RelayLedger::grow(std::uint64_t id, std::uint64_t size) {
    common::MutexLock lock(m_mutex);
    const auto it = m_active.find(id);
    if (it == m_active.end()) return false;
    it->second.size = size;
    // Adds the account's other files as of begin to all its active uploads, this one at its new
    // size. Example: quota 100, stored 60, this upload at 30, another at 20: 110, so false.
    return m_quota == 0 || it->second.stored + inProgressLocked(it->second.account) <= m_quota;
}

RelayLedger::Outcome RelayLedger::complete(std::uint64_t id, const std::string& temporaryPath) {
    common::MutexLock lock(m_mutex);
    const auto it = m_active.find(id);
    if (it == m_active.end()) return Outcome::Failed;
    const Active& a = it->second;
    // Read again: uploads of the same account may have completed meanwhile.
    const Holdings h = readFolder(a.folder, a.storedName, a.account);
    if (h.ownedByOthers || (h.fileExists && !h.ownedByAccount)) return Outcome::NotOwner;
    struct stat st {};
    if (::stat(temporaryPath.c_str(), &st) != 0) return Outcome::Failed;
    // Only this file and the account's other files on disk are counted here; uploads in progress
    // are not.
    if (m_quota > 0 && h.others + static_cast<std::uint64_t>(st.st_size) > m_quota) return Outcome::OverQuota;
    const std::string path = a.folder + "/" + a.storedName;
    // The file first, then its record: a record never speaks of a file that
    // is not there yet, and the purge keeps a record whose file it sees.
    if (::rename(temporaryPath.c_str(), path.c_str()) != 0) return Outcome::Failed;
    // After the NotOwner check, no record of this account means no file was there before, so a
    // record must be created.
    if (!h.ownedByAccount) {
        const std::string record = a.folder + "/" + RelayFolder::ownerRecordName(a.storedName, a.account);
        const int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::close(fd) != 0) {
            // Nobody's file could never be replaced nor counted: take it back
            // (there was no file of that name before).
            ::unlink(path.c_str());
            return Outcome::Failed;
        }
    }
    return Outcome::Done;
}

void RelayLedger::end(std::uint64_t id) {
    common::MutexLock lock(m_mutex);
    m_active.erase(id);
}

}  // namespace kiv::server
