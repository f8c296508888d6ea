#pragma once

#include <QList>
#include <functional>

#include "client/core/WindowHandles.h"
#include "common/Mutex.h"

namespace kiv::client {

// The open conversation and transfer windows, in the order they were
// registered. Windows register themselves when they are created and
// unregister when they go; the registry never owns them, except that
// disposeAll() asks each to free itself.
//
// The lists are guarded by a lock so that a snapshot may also be taken off
// the GUI thread; no call into a window happens under the lock.
class WindowRegistry {
  public:
    void add(ConversationHandle* window);
    void add(TransferHandle* window);
    void remove(ConversationHandle* window);
    void remove(TransferHandle* window);

    QList<ConversationHandle*> conversations() const;
    QList<TransferHandle*> transfers() const;
    // The first conversation with this one-to-one partner, or nullptr.
    ConversationHandle* findConversationByPeer(const QString& peerId) const;
    // The multi-person conversation with this id, or nullptr.
    ConversationHandle* findConversationById(const QString& conversationId) const;
    // The conversation that runs this audio/video session, or nullptr.
    ConversationHandle* findConversationBySession(const QString& sessionId) const;
    // True while some conversation has voice or video running.
    bool anyMediaInUse() const;

    // Empties both lists, then disposes every window that was in them, then
    // calls onDisposedAll and closeUserWindows. Sign-out and a new sign-in
    // call it.
    void disposeAll();
    // Closes the other windows that show the signed-in user's data (the
    // history viewer, a details dialog); set by the UI.
    std::function<void()> closeUserWindows;
    // Tells every conversation about the sign-in state and presence changes.
    void setSignedIn(bool signedIn) const;
    void userStateChanged(const User& user) const;

    // Told after remove() took out a transfer window that was registered
    // (it closed or went), outside the lock; not for the windows that
    // disposeAll() takes. The thread is the caller's of remove().
    std::function<void(TransferHandle*)> onTransferRemoved;
    // Told after disposeAll() emptied the lists, outside the lock.
    std::function<void()> onDisposedAll;

  private:
    mutable common::Mutex m_lock;
    QList<ConversationHandle*> m_conversations GUARDED_BY(m_lock);
    QList<TransferHandle*> m_transfers GUARDED_BY(m_lock);
};

}  // namespace kiv::client
