#pragma once

#include <QSqlDatabase>
#include <QStringList>

namespace kiv::client {

// The personal contact lists in T_CONTACT: for each user, the "always"
// contacts ("My Contacts") and the "recent" ones, each row stamped with
// CONTACTTIME. Every value is bound. GUI thread only.
class ContactStore {
  public:
    enum class List { Always, Recent };

    explicit ContactStore(QSqlDatabase db) : m_db(std::move(db)) {}

    // The sign-in names on `ownerId`'s list: "always" in table order,
    // "recent" by CONTACTTIME; at most `limit` names when limit > 0. A list
    // that cannot be read is logged and shows as empty.
    QStringList load(const QString& ownerId, List list, int limit = 0) const;

    // The CONTACTSTYLE word of a list: "always" or "recent".
    static QString styleWord(List list);

  private:
    QSqlDatabase m_db;
};

}  // namespace kiv::client
