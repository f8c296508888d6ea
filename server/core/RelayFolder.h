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

    // The file name a client's path stands for: the path without its leading
    // "/" (a relative path stands for itself). nullopt for anything that could
    // leave the folder or name something else than a plain file of it: an
    // empty name, "..", "/" or "\" inside, a NUL byte, a leading "." (hidden
    // and temporary files).
    static std::optional<std::string> fileNameOf(const std::string& path);

private:
    std::string m_home;
    std::string m_configured;
};

// The nightly clean-up of the relay folder: during hour 3 of the server's
// clock, every file whose name contains "}" and that no stored file offer
// names any more is deleted. Hidden files, folders and other names stay.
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
