/*
 * Reads and writes the message-history table T_MSGREC through prepared queries on m_db. A view is
 * the rows of one recorder, narrowed to one correspondent when `with` is not empty; where() and
 * bindView() build and bind that filter for scan and clear, while count and correspondents write
 * their own SQL for index use. Writes return a Result carrying the database's error text; reads
 * log a failure and return empty or zero.
 */
#include "client/core/HistoryStore.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtDebug>

namespace kiv::client {

namespace {

// The rows of a view: the recorder's, and with a correspondent only those from or to him.
QString where(const QString& with) {
    // The placeholders are in the order bindView binds: recorder, then the correspondent twice.
    return with.isEmpty() ? "RECORDERID = ?" : "RECORDERID = ? AND (SENDERID = ? OR RECEIVERID = ?)";
}

void bindView(QSqlQuery& q, const QString& recorderId, const QString& with) {
    q.addBindValue(recorderId);
    if (!with.isEmpty()) {
        q.addBindValue(with);
        q.addBindValue(with);
    }
}

// Builds the message from the query's last database error.
common::Error failure(const char* what, const QSqlQuery& q) {
    return common::Error{std::string("message history: cannot ") + what + ": " +
                         q.lastError().text().toStdString()};
}

}  // namespace

common::Result<common::Ok> HistoryStore::append(const HistoryRow& row) {
    QSqlQuery q(m_db);
    q.prepare(
        "INSERT INTO T_MSGREC (SENDERID, SENDERNAME, RECEIVERID, RECEIVERNAME, MSG, RECORDERID, SENDTIME, "
        "OFFLINE) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    // Bound in the order of the column list above.
    q.addBindValue(row.senderId);
    q.addBindValue(row.senderName);
    q.addBindValue(row.receiverId);
    q.addBindValue(row.receiverName);
    q.addBindValue(row.message);
    q.addBindValue(row.recorderId);
    q.addBindValue(row.sendTime);
    // Stored as 1 or 0; readRow also accepts the text "true".
    q.addBindValue(row.offline ? 1 : 0);
    if (!q.exec()) return failure("add a message", q);
    return common::Ok{};
}

QStringList HistoryStore::correspondents(const QString& recorderId, const QString& ownId) const {
    // The distinct names of each column are walked one index seek at a time,
    // so a long history costs a seek per correspondent, not a pass over every row.
    QStringList names;
    // Both columns are walked; the own id is dropped after the walk.
    for (const char* column : {"SENDERID", "RECEIVERID"}) {
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        // Each run finds the smallest id above the last one. With senders "ann", "bob", "ann": ""
        // gives "ann", "ann" gives "bob", and "bob" gives NULL, which ends the walk.
        q.prepare(QString("SELECT MIN(%1) FROM T_MSGREC WHERE RECORDERID = ? AND %1 > ?").arg(column));
        QString last = "";
        for (;;) {
            q.addBindValue(recorderId);
            q.addBindValue(last);
            if (!q.exec()) {
                qWarning().noquote() << failure("list the correspondents", q).message.c_str();
                break;
            }
            // MIN over no rows still returns one row holding NULL; that marks the end.
            if (!q.next() || q.value(0).isNull()) break;
            last = q.value(0).toString();
            // Releases the result so the same prepared query can run again with new values.
            q.finish();
            // An id found as both sender and receiver is listed once.
            if (!names.contains(last)) names << last;
        }
    }
    names.sort();
    QStringList out;
    for (const QString& name : names)
        if (name.compare(ownId, Qt::CaseInsensitive) != 0) out << name;
    return out;
}

// With a correspondent it counts sent-by plus received-by minus both: 5 from him, 3 to him and 1
// both from and to him give 7.
int HistoryStore::count(const QString& recorderId, const QString& with) const {
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (with.isEmpty()) {
        q.prepare("SELECT COUNT(*) FROM T_MSGREC WHERE RECORDERID = ?");
        q.addBindValue(recorderId);
    } else {
        // Three counts that each run on an index, instead of one over an OR.
        q.prepare(
            "SELECT (SELECT COUNT(*) FROM T_MSGREC WHERE RECORDERID = ? AND SENDERID = ?) + "
            "(SELECT COUNT(*) FROM T_MSGREC WHERE RECORDERID = ? AND RECEIVERID = ?) - "
            "(SELECT COUNT(*) FROM T_MSGREC WHERE RECORDERID = ? AND SENDERID = ? AND RECEIVERID = ?)");
        // Binds the pairs of the first two subqueries; the third takes the correspondent twice.
        for (int i = 0; i < 2; ++i) {
            q.addBindValue(recorderId);
            q.addBindValue(with);
        }
        q.addBindValue(recorderId);
        q.addBindValue(with);
        q.addBindValue(with);
    }
    if (!q.exec() || !q.next()) {
        qWarning().noquote() << failure("count the messages", q).message.c_str();
        // A failure returns 0, the same as an empty view.
        return 0;
    }
    return q.value(0).toInt();
}

namespace {

HistoryRow readRow(const QSqlQuery& q) {
    HistoryRow r;
    r.senderId = q.value(0).toString();
    r.senderName = q.value(1).toString();
    r.receiverId = q.value(2).toString();
    r.receiverName = q.value(3).toString();
    r.message = q.value(4).toString();
    r.recorderId = q.value(5).toString();
    r.sendTime = q.value(6).toDateTime();
    const QVariant offline = q.value(7);
    // The flag counts as set when stored either as a non-zero number or as the text "true".
    r.offline = offline.toInt() != 0 || offline.toString().compare("true", Qt::CaseInsensitive) == 0;
    r.id = q.value(8).toLongLong();
    return r;
}

}  // namespace

std::vector<HistoryRow> HistoryStore::rows(const QString& recorderId, const QString& with, int offset,
                                           int limit) const {
    std::vector<HistoryRow> out;
    // Stops once `out` holds `limit` rows: offset 20 and limit 10 return rows 21 to 30 of the view
    // in order.
    scan(recorderId, with, offset, [&](const HistoryRow& r) {
        out.push_back(r);
        return static_cast<int>(out.size()) < limit;
    });
    return out;
}

int HistoryStore::scan(const QString& recorderId, const QString& with, int offset,
                       const std::function<bool(const HistoryRow&)>& visit) const {
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(
        "SELECT SENDERID, SENDERNAME, RECEIVERID, RECEIVERNAME, MSG, RECORDERID, SENDTIME, OFFLINE, ID "
        "FROM T_MSGREC WHERE " +
        where(with) + " ORDER BY SENDTIME, ID LIMIT -1 OFFSET ?");
    bindView(q, recorderId, with);
    q.addBindValue(offset);
    if (!q.exec()) {
        qWarning().noquote() << failure("read the messages", q).message.c_str();
        return 0;
    }
    int visited = 0;
    while (q.next()) {
        ++visited;
        // The row the visitor refuses is still counted in `visited`.
        if (!visit(readRow(q))) break;
    }
    return visited;
}

common::Result<common::Ok> HistoryStore::clear(const QString& recorderId, const QString& with) {
    QSqlQuery q(m_db);
    // Deletes the whole view: every row of the recorder, or only those from or to the
    // correspondent.
    q.prepare("DELETE FROM T_MSGREC WHERE " + where(with));
    bindView(q, recorderId, with);
    if (!q.exec()) return failure("clear the messages", q);
    return common::Ok{};
}

common::Result<common::Ok> HistoryStore::remove(qint64 id) {
    QSqlQuery q(m_db);
    // Deletes by ID alone, whatever the row's recorder.
    q.prepare("DELETE FROM T_MSGREC WHERE ID = ?");
    q.addBindValue(id);
    if (!q.exec()) return failure("delete a message", q);
    return common::Ok{};
}

}  // namespace kiv::client
