#pragma once

#include <QPointer>
#include <functional>

#include "client/ui/WindowOpeners.h"

class QWidget;

namespace kiv::client {

class ClientCore;
class DetailsDialog;
class HistoryViewer;
class Prompter;

// The client's windows as the main window's commands open them. The details
// and password dialog is here; the conversation, transfer, history, call and
// wizard windows join as they are built, and until then their commands do
// nothing. GUI thread only.
class ClientWindows : public WindowOpeners {
  public:
    ClientWindows(ClientCore& core, Prompter& prompter, QWidget* dialogParent);

    void openConversation(const QStringList& ids, Conversation kind) override;
    void openChatWith(const QString& id) override;
    void startCall(const QString& id, bool video, bool inNewWindow) override;
    void openTransfer(const QStringList& ids, const QStringList& names) override;
    void showUserDetails(const User& user) override;
    void showOwnDetails(const User& own, bool mayEdit) override;
    void changePassword() override;
    void showHistory(const QString& userId) override;
    void runTuningWizard() override;

    // How the details dialog is run (tests replace it); default: modally.
    std::function<void(DetailsDialog&)> runDetailsDialog;
    // The history viewer while one is open.
    HistoryViewer* historyViewer() const;

  private:
    ClientCore& m_core;
    Prompter& m_prompter;
    QWidget* m_parent;
    QPointer<HistoryViewer> m_history;
};

}  // namespace kiv::client
