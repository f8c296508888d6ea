/*
 * Implements ClientSettings on the T_INI table with prepared statements. Every operation picks its
 * rows with the scope clause and binds the user id only for user scope, so the clause and the bind
 * order must match. read repairs what it finds: it adds missing keys, fills blank ones with the
 * default, and merges duplicate rows. write updates an existing key or inserts a new one.
 */
#include "client/core/ClientSettings.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <vector>

namespace kiv::client {

namespace {

// Row selection by scope: a user's rows, or the rows that belong to nobody.
const char* const kUserScope = "USERID = ?";
// Global rows are those with a NULL or empty USERID.
const char* const kGlobalScope = "(USERID IS NULL OR USERID = '')";

QString scope(const QString& userId) {
    return userId.isEmpty() ? kGlobalScope : kUserScope;
}

// Binds nothing for global scope, whose clause has no placeholder. Callers bind in placeholder
// order; UPDATE binds CONTENT before the scope.
void bindScope(QSqlQuery& q, const QString& userId) {
    if (!userId.isEmpty()) q.addBindValue(userId);
}

// Throws SettingsError naming the action and the driver's error text.
void run(QSqlQuery& q, const char* what) {
    if (!q.exec())
        throw SettingsError(std::string("settings store: cannot ") + what + ": " +
                            q.lastError().text().toStdString());
}

QVariant userValue(const QString& userId) {
    // A null string variant, so global rows are stored with a NULL USERID.
    return userId.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(userId);
}

void insertRow(QSqlDatabase& db, const QString& userId, const QString& name, const QString& content) {
    QSqlQuery q(db);
    q.prepare("INSERT INTO T_INI (USERID, NAME, CONTENT) VALUES (?, ?, ?)");
    q.addBindValue(userValue(userId));
    q.addBindValue(name);
    q.addBindValue(content);
    run(q, "add a setting");
}

}  // namespace

// Any character at or below 0x20 counts as blank, and an empty text is blank. For example, " \t"
// is blank, while "0" is not.
bool isBlankSetting(const QString& value) {
    for (QChar c : value)
        if (c.unicode() > 0x20) return false;
    return true;
}

QString ClientSettings::read(const QString& userId, const QString& name, const QString& def) {
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare("SELECT CONTENT FROM T_INI WHERE " + scope(userId) + " AND NAME = ?");
    bindScope(q, userId);
    q.addBindValue(name);
    run(q, "read a setting");
    std::vector<QVariant> rows;
    while (q.next()) rows.push_back(q.value(0));
    // Releases the result set before the writes below.
    q.finish();

    if (rows.empty()) {
        // Storing the default only writes down what is returned anyway: a
        // store that takes no writes (a full disk) still answers reads.
        try {
            // A failed store of the default is only logged, because the default is returned
            // anyway.
            insertRow(m_db, userId, name, def);
        } catch (const SettingsError& e) {
            qWarning().noquote() << "The default of setting" << name << "was not stored:" << e.what();
        }
        return def;
    }
    const QVariant first = rows.front();
    QString content = first.isNull() ? QString() : first.toString();
    const bool blank = first.isNull() || isBlankSetting(content);
    if (blank) content = def;
    // Duplicates are merged in one transaction. Rows "1" and "0" become one row "1"; a blank first
    // row becomes one row holding def.
    if (rows.size() > 1) {
        // The table has no key of ours to tell the rows apart: replace them by
        // one row that holds the first one's value.
        m_db.transaction();
        QSqlQuery del(m_db);
        del.prepare("DELETE FROM T_INI WHERE " + scope(userId) + " AND NAME = ?");
        bindScope(del, userId);
        del.addBindValue(name);
        try {
            run(del, "remove duplicate settings");
            insertRow(m_db, userId, name, content);
        } catch (...) {
            // Rolled back so no half-merged set of rows remains; the error goes to the caller.
            m_db.rollback();
            throw;
        }
        m_db.commit();
    } else if (blank) {
        QSqlQuery up(m_db);
        up.prepare("UPDATE T_INI SET CONTENT = ? WHERE " + scope(userId) + " AND NAME = ?");
        up.addBindValue(content);
        bindScope(up, userId);
        up.addBindValue(name);
        run(up, "store a default setting");
    }
    return content;
}

bool ClientSettings::flagOrDefault(const FlagSetting& key, const QString& userId) noexcept {
    try {
        // Catches any std::exception, SettingsError included, so callers always get a value.
        return flag(key, userId);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Setting" << key.name << "read as its default:" << e.what();
        return key.defaultValue;
    }
}

void ClientSettings::write(const QString& userId, const QString& name, const QString& content) {
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare("SELECT COUNT(*) FROM T_INI WHERE " + scope(userId) + " AND NAME = ?");
    bindScope(q, userId);
    q.addBindValue(name);
    run(q, "look up a setting");
    // The count and the later write are separate statements with no transaction.
    const bool found = q.next() && q.value(0).toLongLong() > 0;
    q.finish();
    if (!found) {
        insertRow(m_db, userId, name, content);
        return;
    }
    QSqlQuery up(m_db);
    up.prepare("UPDATE T_INI SET CONTENT = ? WHERE " + scope(userId) + " AND NAME = ?");
    up.addBindValue(content);
    bindScope(up, userId);
    up.addBindValue(name);
    run(up, "write a setting");
}

}  // namespace kiv::client
