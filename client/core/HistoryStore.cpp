#include "client/core/HistoryStore.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace kiv::client {

common::Result<common::Ok> HistoryStore::append(const HistoryRow& row) {
    QSqlQuery q(m_db);
    q.prepare(
        "INSERT INTO T_MSGREC (SENDERID, SENDERNAME, RECEIVERID, RECEIVERNAME, MSG, RECORDERID, SENDTIME, "
        "OFFLINE) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    q.addBindValue(row.senderId);
    q.addBindValue(row.senderName);
    q.addBindValue(row.receiverId);
    q.addBindValue(row.receiverName);
    q.addBindValue(row.message);
    q.addBindValue(row.recorderId);
    q.addBindValue(row.sendTime);
    q.addBindValue(row.offline ? 1 : 0);
    if (!q.exec())
        return common::Error{"cannot add to the message history: " + q.lastError().text().toStdString()};
    return common::Ok{};
}

}  // namespace kiv::client
