#include "client/core/ContactStore.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtDebug>

namespace kiv::client {

QString ContactStore::styleWord(List list) {
    return list == List::Recent ? "recent" : "always";
}

QStringList ContactStore::load(const QString& ownerId, List list, int limit) const {
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(list == List::Recent
                  ? "SELECT CONTACT FROM T_CONTACT WHERE USERID = ? AND CONTACTSTYLE = ? ORDER BY CONTACTTIME"
                  : "SELECT CONTACT FROM T_CONTACT WHERE USERID = ? AND CONTACTSTYLE = ?");
    q.addBindValue(ownerId);
    q.addBindValue(styleWord(list));
    QStringList out;
    if (!q.exec()) {
        qWarning().noquote() << "contact list" << styleWord(list)
                             << "cannot be read:" << q.lastError().text();
        return out;
    }
    while (q.next() && (limit <= 0 || out.size() < limit)) out << q.value(0).toString();
    return out;
}

}  // namespace kiv::client
