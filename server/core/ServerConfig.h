#pragma once

#include <string>
#include <vector>

#include "common/IniFile.h"
#include "common/Result.h"

namespace kiv::server {

// The configuration file "config.ini" in the server's home, section
// "Server Info". The console's settings page edits the first seven values;
// "Database", "Addresses" and "CodePage" are read and kept, never written.
struct ServerSettings {
    // Port edits hold text: Start fails when one is not an integer.
    std::string tcpPort = "7412";
    std::string ftpPort = "7416";
    std::string udpPort = "7418";
    std::string tempDic;  // relay folder; empty means HOME/Files
    bool limitFileTrans = true;
    int limitFileSize = 3;  // megabytes, 1 to 1000 on the settings page
    bool encryptMsg = true;

    std::string database = "kivserver.db";  // SQLite file relative to HOME, postgresql://..., odbc:...
    std::vector<std::string> addresses;    // announced addresses; empty: the machine's own
    std::string codePage = "UTF-8";
};

inline constexpr const char* kConfigSection = "Server Info";
inline constexpr const char* kConfigFile = "config.ini";

// Reads HOME/config.ini (missing file or keys: defaults; integers that do not
// read: defaults). A Boolean value that is neither a number nor True/False
// is an error naming the key.
common::Result<ServerSettings> readServerConfig(const std::string& home);

// What Start writes: the three ports as the edits hold them, "tempDic" (the
// edit's folder when it exists, else HOME/Files), "LimitFileTrans" and
// "LimitFileSize". Everything else in the file stays as it was.
common::Result<common::Ok> writeServerConfig(const std::string& home, const ServerSettings& s);

// The stored "EncryptMsg" flag (default true) and its update.
common::Result<bool> readStoredEncryptFlag(const std::string& home);
common::Result<common::Ok> writeStoredEncryptFlag(const std::string& home, bool value);

// HOME/Files, the default relay folder.
std::string defaultRelayFolder(const std::string& home);

}  // namespace kiv::server
