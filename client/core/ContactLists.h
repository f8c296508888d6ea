#pragma once

#include <QDateTime>
#include <QStringList>
#include <functional>

#include "client/core/SessionState.h"

namespace kiv::client {

class ClientEvents;
class ContactStore;
class Directory;
struct TreeNode;

// Changes to the own personal lists, kept in the contact store and shown in
// the personal tree at once: "Add My Contact", "Delete My Contact", and the
// stamp of a recent contact after a one-to-one message. A change the store
// refuses is not shown; the user's own changes are reported through
// ClientEvents::messageBox, a failed stamp is only logged.
// GUI thread only.
class ContactLists {
  public:
    struct Services {
        ContactStore& store;
        Directory& directory;
        const SessionState& session;
        ClientEvents& events;
    };

    explicit ContactLists(Services services) : m_s(services) {}

    // Adds the named users to "My Contacts"; names that are not in the
    // directory, or already on the list, are skipped.
    void addAlways(const QStringList& ids);
    // Deletes the contact that a node under "My Contacts" or "Recent
    // Contacts" stands for; other nodes are left alone.
    void remove(TreeNode* node);
    // After a one-to-one message to `peerId`: stamps the contact with the
    // current time; a contact new to the list is shown first under "Recent
    // Contacts" with the caption `peerName`.
    void touchRecent(const QString& peerId, const QString& peerName);

    // The clock of the stamps (tests set it).
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

  private:
    void report(const std::string& error);

    Services m_s;
};

}  // namespace kiv::client
