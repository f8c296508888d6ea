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

// The settings store: keys and text values in T_INI, one row per (USERID,
// NAME), either for one user (USERID = sign-in name, compared exactly) or for
// the whole installation (USERID NULL or empty). A global operation never
// touches a user's row and a user's operation never touches a global row or
// another user's row. Every value is a bound parameter.
//
// Stateless: nothing is cached, so a value written is seen by the next read.
// Throws SettingsError when a statement fails. GUI thread only.
class SettingsStore {
  public:
    explicit SettingsStore(QSqlDatabase db) : m_db(std::move(db)) {}

    // The value of `name` for `userId` (empty = global). A missing entry is
    // created with `def`; a blank one (spaces and control characters only,
    // or NULL) is set to `def`; surplus rows for the same key are removed,
    // keeping the first one's value. Returns the stored value, untrimmed.
    QString ReadSetting(const QString& userId, const QString& name, const QString& def);

    // Sets `name` for `userId` (empty = global) to `content`, creating the
    // entry when needed. The key is matched exactly, letter case included.
    void WriteSetting(const QString& userId, const QString& name, const QString& content);

    // "1" reads as true, everything else as false.
    bool ReadFlag(const QString& userId, const QString& name, bool def) {
        return ReadSetting(userId, name, def ? "1" : "0") == "1";
    }
    void WriteFlag(const QString& userId, const QString& name, bool on) {
        WriteSetting(userId, name, on ? "1" : "0");
    }

  private:
    QSqlDatabase m_db;
};

// True when the text holds nothing but spaces and control characters.
bool isBlankSetting(const QString& value);

}  // namespace kiv::client
