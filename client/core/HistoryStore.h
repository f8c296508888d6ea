#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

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
    qint64 id = 0;         // the row's key (read rows only)
};

// The local message history in T_MSGREC. A view of it is one recorder's
// rows, optionally only those from or to one correspondent, in send-time
// order. Every value is bound. GUI thread only.
class HistoryStore {
  public:
    explicit HistoryStore(QSqlDatabase db) : m_db(std::move(db)) {}

    // Adds a row; an error when the database refuses it.
    common::Result<common::Ok> append(const HistoryRow& row);

    // The sign-in names `recorderId`'s rows name as sender or receiver,
    // except `ownId` (letter case ignored).
    QStringList correspondents(const QString& recorderId, const QString& ownId) const;
    // How many rows the view has (`with` empty: all of the recorder's).
    int count(const QString& recorderId, const QString& with) const;
    // Rows `offset`.. of the view, at most `limit`, in send-time order.
    std::vector<HistoryRow> rows(const QString& recorderId, const QString& with, int offset, int limit) const;
    // Calls `visit` with the view's rows from `offset` on, in order, until it
    // returns false; reads them as one stream. Returns the number visited.
    int scan(const QString& recorderId, const QString& with, int offset,
             const std::function<bool(const HistoryRow&)>& visit) const;
    // Deletes the view's rows, or one row by its key.
    common::Result<common::Ok> clear(const QString& recorderId, const QString& with);
    common::Result<common::Ok> remove(qint64 id);

  private:
    QSqlDatabase m_db;
};

}  // namespace kiv::client
