#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/Mutex.h"

namespace kiv::server {

// Who stored which relayed file, and how much relay disk each account holds.
// A stored file belongs to the account that uploaded it: only that account
// may replace it (downloads stay open to everyone). The owner is kept in an
// owner record beside the file (RelayFolder::ownerRecordName), so it
// survives a restart; a file without a record (placed there by hand, or
// stored before owners were recorded) belongs to nobody and is never
// replaced. An account's disk is the sum of the sizes of the files it
// stored plus its uploads in progress; with a quota, no upload may take it
// beyond.
//
// The folder is read at the start and at the end of every upload, under the
// ledger's lock, so the checks see every completed upload. Thread-safe;
// shared by the FTP connections of one server.
class RelayLedger : public std::enable_shared_from_this<RelayLedger> {
public:
    // quota: bytes per account; 0 = no limit.
    explicit RelayLedger(std::uint64_t quota) : m_quota(quota) {}

    enum class Outcome { Done, NotOwner, OverQuota, Failed };

    // One upload of a stored name by an account. Ends (and stops counting)
    // when destroyed. Used by one connection at a time.
    class Upload {
    public:
        ~Upload();
        Upload(const Upload&) = delete;
        Upload& operator=(const Upload&) = delete;

        // The upload now holds `size` bytes in all. False when that takes
        // the account beyond its quota: the upload must stop.
        bool grow(std::uint64_t size);
        // The upload is complete in `temporaryPath`: the file takes its
        // stored name (replacing the account's own earlier file of that name)
        // and its owner is recorded. On anything but Done the stored name is
        // untouched and the caller removes the temporary file.
        Outcome complete(const std::string& temporaryPath);

    private:
        friend class RelayLedger;
        Upload(std::shared_ptr<RelayLedger> ledger, std::uint64_t id)
            : m_ledger(std::move(ledger)), m_id(id) {}
        std::shared_ptr<RelayLedger> m_ledger;
        std::uint64_t m_id;
    };

    // Starts an upload of `storedName` into `folder` by `account`. NotOwner
    // when the file there belongs to another account or to nobody, when
    // another account's record still claims the name (until the purge takes
    // it), or when another account is uploading that name right now;
    // OverQuota when the account already holds more than its quota.
    Outcome begin(const std::string& folder, const std::string& storedName, const std::string& account,
                  std::unique_ptr<Upload>& upload);

private:
    struct Active {
        std::string folder, storedName, account;
        std::uint64_t size = 0;    // bytes the upload holds so far
        std::uint64_t stored = 0;  // the account's other files when the upload began
    };
    struct Holdings {
        bool ownedByAccount = false;  // the stored name has a record of the account
        bool ownedByOthers = false;   // ... or of another account (even when its file is gone)
        bool fileExists = false;      // something of the stored name is in the folder
        std::uint64_t others = 0;     // sizes of the account's files, the stored name left out
    };
    // One listing of `folder`: the owner of `storedName` and what `account`
    // holds besides it.
    static Holdings readFolder(const std::string& folder, const std::string& storedName,
                               const std::string& account);
    std::uint64_t inProgressLocked(const std::string& account) const REQUIRES(m_mutex);
    bool grow(std::uint64_t id, std::uint64_t size) EXCLUDES(m_mutex);
    Outcome complete(std::uint64_t id, const std::string& temporaryPath) EXCLUDES(m_mutex);
    void end(std::uint64_t id) EXCLUDES(m_mutex);

    const std::uint64_t m_quota;
    mutable common::Mutex m_mutex;
    std::uint64_t m_nextId GUARDED_BY(m_mutex) = 1;
    std::map<std::uint64_t, Active> m_active GUARDED_BY(m_mutex);
};

}  // namespace kiv::server
