#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

#include "common/Result.h"

namespace kiv::client {

// One message as the history keeps it (a row of T_MSGREC). The recorder is
// the signed-in user whose history holds the row.
struct HistoryRow {
    QString senderId, senderName;
    QString receiverId, receiverName;
    QString message;  // the wire text, emoticon codes included
    QString recorderId;
    QDateTime sendTime;
    bool offline = false;  // the message waited on the server for its receiver
};

// The local message history in T_MSGREC. Every value is bound. GUI thread only.
class HistoryStore {
  public:
    explicit HistoryStore(QSqlDatabase db) : m_db(std::move(db)) {}

    // Adds a row; an error when the database refuses it.
    common::Result<common::Ok> append(const HistoryRow& row);

  private:
    QSqlDatabase m_db;
};

}  // namespace kiv::client
