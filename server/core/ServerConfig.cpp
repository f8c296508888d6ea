/*
 * Reads and writes HOME/config.ini through IniFile, section kConfigSection. Every function loads
 * the whole file first, so the writers change only their own keys and save the rest as it was; a
 * load failure is returned before anything is written. readServerConfig fills a ServerSettings,
 * keeping the struct's defaults wherever a value is missing or out of range, and fails only on an
 * unreadable Boolean. The encryption flag has its own reader and writer, used apart from the other
 * settings.
 */
#include "server/core/ServerConfig.h"

#include <filesystem>
#include <sstream>

namespace kiv::server {

using common::Error;
using common::IniFile;
using common::Ok;
using common::Result;

namespace {

std::string configPath(const std::string& home) { return (std::filesystem::path(home) / kConfigFile).string(); }

// Strips spaces, tabs and line ends at both ends: " a b\r" has b = 1 and last = 3, giving "a b";
// an all-blank string gives "".
std::string trim(std::string s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

std::string defaultRelayFolder(const std::string& home) { return (std::filesystem::path(home) / "Files").string(); }

Result<ServerSettings> readServerConfig(const std::string& home) {
    auto loaded = IniFile::load(configPath(home));
    if (!loaded) return Error{loaded.error()};
    const IniFile& ini = loaded.value();
    ServerSettings s;
    const char* sec = kConfigSection;
    // Ports are read as integers but kept as text with no range check here: 70000 becomes "70000",
    // and the server's start rejects it later.
    s.tcpPort = std::to_string(ini.readInteger(sec, "tcpServer", 7412));
    s.ftpPort = std::to_string(ini.readInteger(sec, "ftpServer", 7416));
    s.udpPort = std::to_string(ini.readInteger(sec, "udpServer", 7418));
    s.tempDic = ini.readString(sec, "tempDic", defaultRelayFolder(home));
    auto limit = ini.readBool(sec, "LimitFileTrans", true);
    // A bad Boolean aborts the whole read; no partial settings are returned.
    if (!limit) return Error{limit.error()};
    s.limitFileTrans = limit.value();
    s.limitFileSize = static_cast<int>(ini.readInteger(sec, "LimitFileSize", 3));
    auto encrypt = ini.readBool(sec, "EncryptMsg", true);
    if (!encrypt) return Error{encrypt.error()};
    s.encryptMsg = encrypt.value();
    s.database = ini.readString(sec, "Database", "kivserver.db");
    // An empty stored value falls back to the default file, as it would if the key were absent.
    if (s.database.empty()) s.database = "kivserver.db";
    std::istringstream addrs(ini.readString(sec, "Addresses", ""));
    for (std::string a; std::getline(addrs, a, ',');) {
        a = trim(a);
        if (!a.empty()) s.addresses.push_back(a);
    }
    // Limits: a value that does not read, or is below 1, keeps the default.
    ServerSettings::Limits& l = s.limits;
    const std::pair<const char*, int*> limits[] = {
        {"OfflineMaxItems", &l.offlineMaxItems},
        {"OfflineMaxKB", &l.offlineMaxKB},
        {"OfflineSenderMaxKB", &l.offlineSenderMaxKB},
        {"ReplayBatch", &l.replayBatch},
        {"PendingStores", &l.pendingStores},
        {"PresenceIntervalMs", &l.presenceIntervalMs},
        {"QueueKB", &l.queueKB},
        {"OutgoingBudgetMB", &l.outgoingBudgetMB},
        {"SignInTimeout", &l.signInTimeoutS},
        {"MaxUnsignedPerAddress", &l.maxUnsignedPerAddress},
        {"MaxUnsigned", &l.maxUnsigned},
        {"SignInFreeFailures", &l.signInFreeFailures},
        {"SignInLock", &l.signInLockS},
        {"SignInMaxLock", &l.signInMaxLockS},
        {"FtpIdleTimeout", &l.ftpIdleTimeoutS},
        {"FtpPassiveTimeout", &l.ftpPassiveTimeoutS},
        {"FtpStallTimeout", &l.ftpStallTimeoutS},
        {"FtpQuotaMB", &l.ftpQuotaMB},
        {"FtpMaxPerAddress", &l.ftpMaxPerAddress},
    };
    // Each entry points at a field of `l`, so the field's own default is passed in and kept unless
    // the read value qualifies.
    for (const auto& [key, value] : limits) {
        const auto v = ini.readInteger(sec, key, *value);
        // The value must fit a positive int: OfflineMaxItems=0 or 3000000000 keeps 1000.
        if (v >= 1 && v <= 0x7FFFFFFF) *value = static_cast<int>(v);
    }
    s.codePage = ini.readString(sec, "CodePage", "UTF-8");
    if (s.codePage.empty()) s.codePage = "UTF-8";
    return s;
}

// Loads first so that keys this function does not write, such as Database or EncryptMsg, survive
// the save.
Result<Ok> writeServerConfig(const std::string& home, const ServerSettings& s) {
    auto loaded = IniFile::load(configPath(home));
    if (!loaded) return Error{loaded.error()};
    IniFile ini = std::move(loaded).value();
    const char* sec = kConfigSection;
    ini.writeString(sec, "tcpServer", s.tcpPort);
    ini.writeString(sec, "ftpServer", s.ftpPort);
    ini.writeString(sec, "udpServer", s.udpPort);
    std::error_code ec;
    // The error_code overload does not throw; a failed check counts as a missing folder, so
    // HOME/Files is written instead.
    const bool exists = !s.tempDic.empty() && std::filesystem::is_directory(s.tempDic, ec);
    ini.writeString(sec, "tempDic", exists ? s.tempDic : defaultRelayFolder(home));
    ini.writeBool(sec, "LimitFileTrans", s.limitFileTrans);
    ini.writeInteger(sec, "LimitFileSize", s.limitFileSize);
    return ini.save(configPath(home));
}

Result<bool> readStoredEncryptFlag(const std::string& home) {
    auto loaded = IniFile::load(configPath(home));
    if (!loaded) return Error{loaded.error()};
    // Returns readBool's own Result, so a malformed value comes back as that error.
    return loaded->readBool(kConfigSection, "EncryptMsg", true);
}

// Written apart from writeServerConfig so the flag can be stored only after stored texts were
// converted.
Result<Ok> writeStoredEncryptFlag(const std::string& home, bool value) {
    auto loaded = IniFile::load(configPath(home));
    if (!loaded) return Error{loaded.error()};
    IniFile ini = std::move(loaded).value();
    ini.writeBool(kConfigSection, "EncryptMsg", value);
    return ini.save(configPath(home));
}

}  // namespace kiv::server
