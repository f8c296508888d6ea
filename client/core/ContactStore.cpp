/*
 * Reads and writes the personal contact rows of T_CONTACT through prepared queries on one database
 * connection, binding every value positionally. Each write method turns a failed exec into an
 * Error carrying the driver's text, while load logs the failure and returns an empty list.
 * touchRecent chooses between update and insert by counting the matching rows first.
 */
#include "client/core/ContactStore.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtDebug>
#include <initializer_list>

namespace kiv::client {

namespace {

common::Error failure(const char* what, const QSqlQuery& q) {
    return common::Error{std::string("contact list: cannot ") + what + ": " +
                         q.lastError().text().toStdString()};
}

// Values bind in order to the ? placeholders, so the initializer list must follow the column order
// of the SQL text. Only exec's result is returned; prepare's result is not checked on its own.
bool run(QSqlQuery& q, const char* sql, std::initializer_list<QVariant> values) {
    q.prepare(sql);
    for (const QVariant& v : values) q.addBindValue(v);
    return q.exec();
}

}  // namespace

QString ContactStore::styleWord(List list) {
    return list == List::Recent ? "recent" : "always";
}

QStringList ContactStore::load(const QString& ownerId, List list, int limit) const {
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    const char* sql =
        list == List::Recent
            ? "SELECT CONTACT FROM T_CONTACT WHERE USERID = ? AND CONTACTSTYLE = ? ORDER BY CONTACTTIME DESC"
            : "SELECT CONTACT FROM T_CONTACT WHERE USERID = ? AND CONTACTSTYLE = ?";
    // A limit of 0 or less means no limit. For example, limit 5 on 8 rows stops after the fifth
    // name, and the remaining rows are never fetched.
    QStringList out;
    if (!run(q, sql, {ownerId, styleWord(list)})) {
        qWarning().noquote() << failure("read a list", q).message.c_str();
        return out;
    }
    while (q.next() && (limit <= 0 || out.size() < limit)) out << q.value(0).toString();
    return out;
}

common::Result<common::Ok> ContactStore::addAlways(const QString& ownerId, const QString& contact) {
    QSqlQuery q(m_db);
    if (!run(q, "INSERT INTO T_CONTACT (USERID, CONTACTSTYLE, CONTACT) VALUES (?, ?, ?)",
             {ownerId, styleWord(List::Always), contact}))
        return failure("add a contact", q);
    return common::Ok{};
}

common::Result<common::Ok> ContactStore::remove(const QString& ownerId, List list, const QString& contact) {
    QSqlQuery q(m_db);
    if (!run(q, "DELETE FROM T_CONTACT WHERE CONTACTSTYLE = ? AND USERID = ? AND CONTACT = ?",
             {styleWord(list), ownerId, contact}))
        return failure("delete a contact", q);
    return common::Ok{};
}

common::Result<bool> ContactStore::touchRecent(const QString& ownerId, const QString& contact,
                                               const QDateTime& when) {
    QSqlQuery q(m_db);
    // Counted first: not every driver tells how many rows an UPDATE changed.
    if (!run(q, "SELECT COUNT(*) FROM T_CONTACT WHERE USERID = ? AND CONTACTSTYLE = ? AND CONTACT = ?",
             {ownerId, styleWord(List::Recent), contact}))
        return failure("look up a recent contact", q);
    // An empty result counts as absent. finish() releases the SELECT's result so that the same
    // query object can be prepared again.
    const bool exists = q.next() && q.value(0).toLongLong() > 0;
    q.finish();
    if (exists) {
        if (!run(q,
                 "UPDATE T_CONTACT SET CONTACTTIME = ? WHERE USERID = ? AND CONTACTSTYLE = ? AND CONTACT = ?",
                 {when, ownerId, styleWord(List::Recent), contact}))
            return failure("stamp a recent contact", q);
        // False tells the caller that the contact was already listed, so ContactLists leaves its
        // tree node where it is.
        return false;
    }
    if (!run(q, "INSERT INTO T_CONTACT (USERID, CONTACTSTYLE, CONTACT, CONTACTTIME) VALUES (?, ?, ?, ?)",
             {ownerId, styleWord(List::Recent), contact, when}))
        return failure("add a recent contact", q);
    return true;
}

}  // namespace kiv::client
