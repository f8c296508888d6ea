#include "client/ui/ClientWindows.h"

#include "client/core/ClientCore.h"
#include "client/ui/DetailsDialog.h"
#include "client/ui/HistoryViewer.h"

namespace kiv::client {

ClientWindows::ClientWindows(ClientCore& core, Prompter& prompter, QWidget* dialogParent)
    : m_core(core), m_prompter(prompter), m_parent(dialogParent) {
    runDetailsDialog = [](DetailsDialog& d) { d.exec(); };
}

// The conversation, transfer, history, call and wizard windows are not built yet.
void ClientWindows::openConversation(const QStringList&, Conversation) {}
void ClientWindows::openChatWith(const QString&) {}
void ClientWindows::startCall(const QString&, bool, bool) {}
void ClientWindows::openTransfer(const QStringList&, const QStringList&) {}
void ClientWindows::runTuningWizard() {}

void ClientWindows::showUserDetails(const User& user) {
    DetailsDialog d(DetailsDialog::Use::Colleague, &user, false, m_core.session(), m_core.codePage(),
                    m_core.texts(), m_prompter, m_parent);
    runDetailsDialog(d);
}

void ClientWindows::showOwnDetails(const User& own, bool mayEdit) {
    DetailsDialog d(DetailsDialog::Use::Own, &own, mayEdit, m_core.session(), m_core.codePage(),
                    m_core.texts(), m_prompter, m_parent);
    runDetailsDialog(d);
}

HistoryViewer* ClientWindows::historyViewer() const {
    return m_history.data();
}

void ClientWindows::showHistory(const QString& userId) {
    // One viewer at most: an open one comes to the front with its filter as it is.
    if (m_history && m_history->isVisible()) {
        m_history->raise();
        m_history->activateWindow();
        return;
    }
    if (!m_history)
        m_history = new HistoryViewer(m_core.history(), m_core.cipher(), m_core.codePage(), m_core.texts(),
                                      m_core.state().ownId, m_prompter, m_parent);
    m_history->preselect(userId);
    m_history->show();
}

void ClientWindows::changePassword() {
    DetailsDialog d(DetailsDialog::Use::Password, nullptr, false, m_core.session(), m_core.codePage(),
                    m_core.texts(), m_prompter, m_parent);
    runDetailsDialog(d);
}

}  // namespace kiv::client
