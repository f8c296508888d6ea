/*
 * Keeps the lists of open conversation and transfer windows behind m_lock. Every lookup and
 * broadcast works on a copy taken by conversations(), so windows are called only after the lock is
 * released. disposeAll() swaps both lists out under the lock and then disposes each window. A
 * window that unregisters itself while it is being disposed therefore finds empty lists.
 */
#include "client/core/WindowRegistry.h"

#include "common/MutexLock.h"

namespace kiv::client {

void WindowRegistry::add(ConversationHandle* window) {
    common::MutexLock lock(m_lock);
    m_conversations.append(window);
}

void WindowRegistry::add(TransferHandle* window) {
    common::MutexLock lock(m_lock);
    m_transfers.append(window);
}

void WindowRegistry::remove(ConversationHandle* window) {
    common::MutexLock lock(m_lock);
    // removeAll drops every entry of the pointer, so a window that was added twice goes in one
    // call.
    m_conversations.removeAll(window);
}

void WindowRegistry::remove(TransferHandle* window) {
    qsizetype removed = 0;
    {
        common::MutexLock lock(m_lock);
        // Only the count is taken under the lock; the callback runs after it is released.
        removed = m_transfers.removeAll(window);
    }
    // Reported only when the window was really listed, so a second remove() of the same window
    // reports nothing.
    if (removed > 0 && onTransferRemoved) onTransferRemoved(window);
}

QList<ConversationHandle*> WindowRegistry::conversations() const {
    common::MutexLock lock(m_lock);
    return m_conversations;
}

QList<TransferHandle*> WindowRegistry::transfers() const {
    common::MutexLock lock(m_lock);
    return m_transfers;
}

ConversationHandle* WindowRegistry::findConversationByPeer(const QString& peerId) const {
    // The first match in registration order wins. An empty peerId also matches windows that have
    // no one-to-one partner.
    for (ConversationHandle* w : conversations())
        if (w->peerId() == peerId) return w;
    return nullptr;
}

ConversationHandle* WindowRegistry::findConversationById(const QString& conversationId) const {
    // An empty id is refused, because windows without a conversation id would otherwise match it.
    if (conversationId.isEmpty()) return nullptr;
    for (ConversationHandle* w : conversations())
        if (w->info().conversationId == conversationId) return w;
    return nullptr;
}

ConversationHandle* WindowRegistry::findConversationBySession(const QString& sessionId) const {
    // A window that never had a session must not match an empty id.
    if (sessionId.isEmpty()) return nullptr;
    for (ConversationHandle* w : conversations())
        if (w->sessionId() == sessionId) return w;
    return nullptr;
}

bool WindowRegistry::anyMediaInUse() const {
    // True as soon as one window has voice or video; false for an empty registry.
    for (ConversationHandle* w : conversations())
        if (w->voiceActive() || w->videoActive()) return true;
    return false;
}

void WindowRegistry::disposeAll() {
    QList<ConversationHandle*> conversations;
    QList<TransferHandle*> transfers;
    {
        common::MutexLock lock(m_lock);
        // Swapping leaves the members empty, so windows that call remove() from dispose() find
        // nothing to take out.
        conversations.swap(m_conversations);
        transfers.swap(m_transfers);
    }
    // Conversations are disposed before transfers; both callbacks run only after every window is
    // gone.
    for (ConversationHandle* w : conversations) w->dispose();
    for (TransferHandle* w : transfers) w->dispose();
    if (onDisposedAll) onDisposedAll();
    if (closeUserWindows) closeUserWindows();
}

void WindowRegistry::setSignedIn(bool signedIn) const {
    for (ConversationHandle* w : conversations()) w->setSignedIn(signedIn);
}

void WindowRegistry::userStateChanged(const User& user) const {
    for (ConversationHandle* w : conversations()) w->userStateChanged(user);
}

}  // namespace kiv::client
