#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace kiv::server {

// The folder that holds relayed files: the configured folder ("tempDic")
// when it exists, otherwise "Files" in the server's home.
class RelayFolder {
public:
    RelayFolder(std::string home, std::string configured)
        : m_home(std::move(home)), m_configured(std::move(configured)) {}

    // The folder for a file operation; "Files" in the home is created when
    // needed. Empty when it cannot be created.
    std::string forTransfer() const;
    // The folder as the purge sees it: never created. nullopt when neither exists.
    std::optional<std::string> existing() const;

    // The stored name a client's path stands for: the path without one
    // leading "/" (a relative path stands for itself), when what remains is a
    // GUID text: "{", 8-4-4-4-12 upper-case hex digits, "}". Clients store
    // files under nothing else, so every stored file is one the purge judges,
    // and no path can leave the folder or reach a hidden file. nullopt for
    // any other path.
    static std::optional<std::string> storedNameOf(const std::string& path);

    // Who stored a file: an empty hidden file beside it whose name carries the
    // stored name and the account (as hex digits, so that any account name
    // makes a plain file name), e.g. ".{...}.owner-616c696365" for "alice".
    // One listing of the folder tells every owner; it survives a restart and
    // goes with the folder.
    struct OwnerRecord {
        std::string storedName;
        std::string account;
    };
    static std::string ownerRecordName(const std::string& storedName, const std::string& account);
    // The record a file name of the folder stands for; nullopt for other names.
    static std::optional<OwnerRecord> ownerRecordOf(const std::string& fileName);
    // Where an upload of `storedName` is written until it is complete: a
    // hidden name of its own, unique to the upload.
    static std::string temporaryNameOf(const std::string& storedName);
    // Whether a file name is one temporaryNameOf() makes.
    static bool isTemporaryName(const std::string& fileName);
    // Removes the temporary files of uploads that never ended (a crash or a
    // kill in the middle), for when no upload can be under way: at start,
    // before the FTP listener. Returns how many; the folder is not created.
    int removePartialUploads() const;

  private:
    std::string m_home;
    std::string m_configured;
};

// The nightly clean-up of the relay folder: during hour 3 of the server's
// clock, every file whose name contains "}" and that no stored file offer
// names any more is deleted, with its owner record; owner records whose file
// is gone go too. Other hidden files, folders and other names stay.
class RelayPurge {
public:
    using Clock = std::function<std::tm()>;  // the server's local time
    using OfferNames = std::function<std::optional<std::set<std::string>>()>;  // REGFILENAME of every "FILE" row

    RelayPurge(RelayFolder folder, Clock clock, OfferNames offers)
        : m_folder(std::move(folder)), m_clock(std::move(clock)), m_offers(std::move(offers)) {}

    // One tick of the 10-minute timer. Returns the number of files deleted
    // (0 outside hour 3, or when the offers cannot be read).
    int tick();

    static std::tm localNow();

private:
    RelayFolder m_folder;
    Clock m_clock;
    OfferNames m_offers;
};

}  // namespace kiv::server
