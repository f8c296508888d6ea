#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "client/ui/ChatWindow.h"
#include "client/ui/ImageList.h"
#include "client/ui/TransferWindow.h"
#include "client/ui/WindowOpeners.h"

class QWidget;

namespace kiv::media {
class AudioSystem;
}

namespace kiv::client {

class ClientCore;
class DetailsDialog;
class HistoryViewer;
class Prompter;
class TuningWizard;

// The client's windows as the main window's commands and the conversation
// windows' toolbars open them: conversations, the details and password
// dialog, the history viewer, the transfer windows, the set-up wizard (also
// for the calls, which run it when no device choice was ever stored). It is
// also the factory of the conversation windows that incoming messages open.
// GUI thread only.
class ClientWindows : public WindowOpeners, public ConversationTools {
  public:
    ClientWindows(ClientCore& core, Prompter& prompter, QWidget* dialogParent);
    ~ClientWindows() override;

    // WindowOpeners
    void openConversation(const QStringList& ids, Conversation kind) override;
    void openChatWith(const QString& id) override;
    void startCall(const QString& id, bool video, bool inNewWindow) override;
    void openTransfer(const QStringList& ids, const QStringList& names) override;
    void showUserDetails(const User& user) override;
    void showOwnDetails(const User& own, bool mayEdit) override;
    void changePassword() override;
    void showHistory(const QString& userId) override;
    void runTuningWizard() override;

    // ConversationTools
    void sendFile(ChatWindow& window) override;
    void startTalking(ChatWindow& window) override;
    void startCamera(ChatWindow& window) override;
    // Places a voice or video call from `window`; a missing right is told
    // in a warning box.
    void placeCall(ChatWindow& window, bool video);
    void captureScreen(ChatWindow& window) override;
    void showUserDetails(const QString& userId) override;
    std::optional<QStringList> selectUsers(const QStringList& notOffered) override;

    // A new conversation window for `info`, registered; shown when `show`.
    ChatWindow* makeChatWindow(const ConversationInfo& info, bool show);
    // A new transfer window on its sending page, or on its receiving page
    // for an offered file; shown.
    TransferWindow* makeSendWindow(const QStringList& ids, const QStringList& names);
    TransferWindow* makeReceiveWindow(const FileOffer& offer);
    // Runs the screen capture and hands a marked picture to a send window
    // for `ids` (tests replace it); default: the capture window.
    std::function<QImage()> captureScreenPicture;

    // How the details dialog is run (tests replace it); default: modally.
    std::function<void(DetailsDialog&)> runDetailsDialog;
    // How an invitation chooses users (tests replace it); default: the user
    // selection dialog, modally.
    std::function<std::optional<QStringList>(const QStringList& notOffered)> runUserSelection;
    // The history viewer while one is open.
    HistoryViewer* historyViewer() const;

    // The set-up wizard, one at a time: while one is open it comes to the
    // front and the result is -1; otherwise a new one runs (runWizardDialog)
    // and the result is 1 when it ended with Finish, 2 when cancelled.
    int openTuningWizard();
    // How the wizard is run (tests replace it); default: modally. Returns
    // the dialog's result (QDialog::Accepted or Rejected).
    std::function<int(TuningWizard&)> runWizardDialog;
    // The wizard while one is open.
    TuningWizard* tuningWizard() const;

  private:
    // Closes the windows outside the registry that show the signed-in
    // user's data: the history viewer and a details dialog (sign-out, and a
    // sign-in that may be someone else's).
    void closeUserWindows();
    // Runs a details dialog, known to closeUserWindows() while it is open.
    void runDetails(DetailsDialog& dialog);
    TransferWindow::Services transferServices();
    QStringList namesOf(const QStringList& ids) const;
    // The sound devices the calls use (or, when their sound has none, ours).
    media::AudioSystem& audioSystem();

    ClientCore& m_core;
    Prompter& m_prompter;
    QWidget* m_parent;
    ImageList m_images;
    QPointer<HistoryViewer> m_history;
    QPointer<DetailsDialog> m_details;
    QPointer<TuningWizard> m_wizard;
    std::unique_ptr<media::AudioSystem> m_ownAudio;
};

}  // namespace kiv::client
