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

    // What one user or one address can make the server hold (see ServerLimits).
    struct Limits {
        // Offline store, per receiver: items and bytes of stored texts.
        int offlineMaxItems = 1000;
        int offlineMaxKB = 16 * 1024;
        // Offline store, per sender: kilobytes of stored texts from one
        // account over all its receivers, counted as offlineMaxKB counts them.
        int offlineSenderMaxKB = 256 * 1024;
        int replayBatch = 100;          // stored items read and sent per step of a replay
        int pendingStores = 256;        // a session's items waiting for the database before its reading pauses
        int presenceIntervalMs = 250;   // a session's presence changes closer together than this are coalesced
        int queueKB = 8 * 1024;         // one connection's outgoing queue
        int outgoingBudgetMB = 512;     // every connection's outgoing queue together
        int signInTimeoutS = 60;        // a connection that has not signed in by then is closed
        int maxUnsignedPerAddress = 256;
        int maxUnsigned = 2048;
        int signInFreeFailures = 5;     // failures of one account from one address before attempts are refused
        int signInLockS = 2;            // the first refusal time; doubles with each further failure
        int signInMaxLockS = 900;
        int ftpIdleTimeoutS = 300;      // an FTP control connection with no command
        int ftpPassiveTimeoutS = 30;    // a passive listener nobody connects to
        int ftpStallTimeoutS = 60;      // a transfer that moves no byte
        int ftpQuotaMB = 100;           // relay disk per account
        int ftpMaxPerAddress = 32;      // FTP control connections open from one address
    };
    Limits limits;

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
