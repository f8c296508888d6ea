/*
 * Applies the user's own contact-list changes to the contact store first, and to the directory's
 * personal tree only when the store took them, so the tree never shows a change the database
 * refused. Store errors on the user's own actions go to the log and to a message box, while a
 * failed recent stamp goes only to the log.
 */
#include "client/core/ContactLists.h"

#include <QtDebug>

#include "client/core/ClientEvents.h"
#include "client/core/ContactStore.h"
#include "client/core/Directory.h"

namespace kiv::client {

void ContactLists::report(const std::string& error) {
    const QString text = QString::fromStdString(error);
    qWarning().noquote() << text;
    emit m_s.events.messageBox(MessageKind::Error, text);
}

void ContactLists::addAlways(const QStringList& ids) {
    const QString& own = m_s.session.ownId;
    for (const QString& id : ids) {
        User* user = m_s.directory.findUser(id);
        // Unknown ids and ids already on My Contacts are skipped without touching the store, so an
        // id that is already on the list writes no second row.
        if (!user || m_s.directory.alwaysContacts().contains(id)) continue;
        const auto stored = m_s.store.addAlways(own, id);
        // The first refusal stops the loop: ids before it stay added, and ids after it are not
        // tried.
        if (!stored) {
            report(stored.error());
            return;
        }
        m_s.directory.addAlwaysContact(*user);
    }
}

void ContactLists::remove(TreeNode* node) {
    Directory& dir = m_s.directory;
    if (!node || !node->user || !node->parent) return;
    ContactStore::List list;
    // Only children of the two personal group roots map to a store list; any other node, such as a
    // department member, is ignored.
    if (node->parent == dir.myContactsNode())
        list = ContactStore::List::Always;
    else if (node->parent == dir.recentNode())
        list = ContactStore::List::Recent;
    else
        return;
    const auto removed = m_s.store.remove(m_s.session.ownId, list, node->user->id);
    if (!removed) {
        report(removed.error());
        return;
    }
    dir.removeContactNode(node);
}

void ContactLists::touchRecent(const QString& peerId, const QString& peerName) {
    const auto added = m_s.store.touchRecent(m_s.session.ownId, peerId, now());
    if (!added) {
        // The message this follows went out; the user is not told that
        // the list could not be stamped, the log is.
        qWarning().noquote() << "The recent contacts were not updated:" << QString::fromStdString(added.error());
        return;
    }
    if (!*added) return;  // an existing entry keeps its place
    if (User* user = m_s.directory.findUser(peerId)) m_s.directory.addRecentContact(*user, peerName);
}

}  // namespace kiv::client
