#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QStringList>

#include "common/Result.h"

namespace kiv::client {

// The personal contact lists in T_CONTACT: for each user, the "always"
// contacts ("My Contacts") and the "recent" ones, to whom the user sent a
// one-to-one message, each stamped with CONTACTTIME. Names are compared
// exactly; every value is bound. GUI thread only.
class ContactStore {
  public:
    enum class List { Always, Recent };

    explicit ContactStore(QSqlDatabase db) : m_db(std::move(db)) {}

    // The sign-in names on `ownerId`'s list: "always" in table order,
    // "recent" latest CONTACTTIME first; at most `limit` names when limit > 0.
    // A list that cannot be read is logged and shows as empty.
    QStringList load(const QString& ownerId, List list, int limit = 0) const;

    // Adds `contact` to `ownerId`'s "always" list (CONTACTTIME left empty).
    common::Result<common::Ok> addAlways(const QString& ownerId, const QString& contact);
    // Removes `contact` from one of `ownerId`'s lists (every equal row).
    common::Result<common::Ok> remove(const QString& ownerId, List list, const QString& contact);
    // Stamps `contact` on `ownerId`'s "recent" list with `when`: the rows
    // that exist get the new time; otherwise a row is added. Returns whether
    // a row was added.
    common::Result<bool> touchRecent(const QString& ownerId, const QString& contact, const QDateTime& when);

    // The CONTACTSTYLE word of a list: "always" or "recent".
    static QString styleWord(List list);

  private:
    QSqlDatabase m_db;
};

}  // namespace kiv::client
