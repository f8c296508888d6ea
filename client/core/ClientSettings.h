#pragma once

#include <QSqlDatabase>
#include <QString>
#include <stdexcept>

namespace kiv::client {

// A statement of the settings store failed (for example T_INI is gone).
class SettingsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A named setting with its default: a text, or a flag stored as "1"/"0".
struct TextSetting {
    const char* name;
    const char* defaultValue;
};
struct FlagSetting {
    const char* name;
    bool defaultValue;
};

// Every key the client keeps, in one place. Installation-wide keys are read
// without a user; per-user keys with the sign-in name.
namespace settings {
// Installation-wide.
inline constexpr TextSetting kServer{"SERVER", ""};
inline constexpr TextSetting kPort{"PORT", ""};
inline constexpr TextSetting kLastUser{"USERID", ""};
inline constexpr TextSetting kCodePage{"CODEPAGE", "UTF-8"};
inline constexpr TextSetting kUseProxy{"Proxy", "0"};  // "1", "-1" or "true" mean on
inline constexpr TextSetting kProxyHost{"ProxyAdd", ""};
inline constexpr TextSetting kProxyPort{"ProxyPort", ""};
inline constexpr TextSetting kProxyType{"ProxyStyle", ""};
inline constexpr TextSetting kProxyUser{"ProxyUser", ""};
inline constexpr FlagSetting kKeepOnTop{"TOPWIN", false};  // also per user (the options dialog)
// The audio/video devices chosen in the set-up wizard (mixer destination
// and connection numbers, -1 for none). "DSTSPK" unset means the wizard
// has never been completed.
inline constexpr TextSetting kMicDestination{"DSTMIC", "-1"};
inline constexpr TextSetting kMicConnection{"CNTMIC", "-1"};
inline constexpr TextSetting kSpeakerDestination{"DSTSPK", "-1"};
inline constexpr TextSetting kSpeakerConnection{"CNTSPK", "-1"};
inline constexpr TextSetting kCameraDriver{"CAMDRIVER", "-1"};
// Per user.
inline constexpr FlagSetting kRememberPassword{"REMPASSWD", false};
inline constexpr TextSetting kPassword{"PASSWD", ""};
inline constexpr FlagSetting kAutoSignIn{"AUTOLOG", false};
inline constexpr FlagSetting kStartHidden{"MINRUN", false};
inline constexpr FlagSetting kSortByDepartment{"SORTGROUP", true};
inline constexpr FlagSetting kNotifySignIn{"NOTILOGIN", true};
inline constexpr FlagSetting kNotifySignOut{"NOTILOGOUT", true};
inline constexpr FlagSetting kPopUpMessages{"POPMSG", true};
inline constexpr FlagSetting kEnterSends{"ENTERSEND", true};
inline constexpr FlagSetting kNotifyMessages{"NOTIFYMSG", true};
inline constexpr FlagSetting kMessageSound{"MSGSOUND", true};
// The receiving folder; its default is receiveFolderDefault(program folder).
inline constexpr const char* kReceiveFolderName = "RevDic";
inline constexpr FlagSetting kAutoReceiveFiles{"AUTORECFILE", false};
inline constexpr FlagSetting kAutoCloseTransfers{"AUTOCLOSEFILE", false};
inline constexpr FlagSetting kOpenFolderAfterTransfer{"AUTOOPENDIC", false};
inline constexpr FlagSetting kIdleToNotAvailable{"CHGSTATUS", true};
inline constexpr TextSetting kIdleMinutes{"LEAVEMIN", "5"};

// The default receiving folder: "Incoming Files" in the program's folder
// (given with its trailing "/").
inline QString receiveFolderDefault(const QString& programFolder) {
    return programFolder + "Incoming Files";
}
}  // namespace settings

// The settings store: keys and text values in T_INI, one row per (USERID,
// NAME), either for one user (USERID = sign-in name, compared exactly) or for
// the whole installation (USERID NULL or empty). A global operation never
// touches a user's row and a user's operation never touches a global row or
// another user's row. Every value is a bound parameter.
//
// Stateless: nothing is cached, so a value written is seen by the next read.
// Throws SettingsError when a statement fails. GUI thread only.
class ClientSettings {
  public:
    explicit ClientSettings(QSqlDatabase db) : m_db(std::move(db)) {}

    // The value of `name` for `userId` (empty = global). A missing entry is
    // created with `def`; a blank one (spaces and control characters only,
    // or NULL) is set to `def`; surplus rows for the same key are removed,
    // keeping the first one's value. Returns the stored value, untrimmed.
    // A missing entry whose default cannot be stored (the store takes no
    // writes) still returns `def`; only a failed read throws.
    QString read(const QString& userId, const QString& name, const QString& def);

    // Sets `name` for `userId` (empty = global) to `content`, creating the
    // entry when needed. The key is matched exactly, letter case included.
    void write(const QString& userId, const QString& name, const QString& content);

    // The named keys: `userId` empty for installation-wide keys. A flag reads
    // as true only when it holds "1".
    QString value(const TextSetting& key, const QString& userId = {}) {
        return read(userId, key.name, key.defaultValue);
    }
    void setValue(const TextSetting& key, const QString& content, const QString& userId = {}) {
        write(userId, key.name, content);
    }
    bool flag(const FlagSetting& key, const QString& userId = {}) {
        return read(userId, key.name, key.defaultValue ? "1" : "0") == "1";
    }
    // The flag, or its default when the store cannot be read (logged): for
    // what shows a message that arrived, which must not fail on a broken
    // local database.
    bool flagOrDefault(const FlagSetting& key, const QString& userId = {}) noexcept;
    void setFlag(const FlagSetting& key, bool on, const QString& userId = {}) {
        write(userId, key.name, on ? "1" : "0");
    }

  private:
    QSqlDatabase m_db;
};

// True when the text holds nothing but spaces and control characters.
bool isBlankSetting(const QString& value);

}  // namespace kiv::client
