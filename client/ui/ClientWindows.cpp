/*
 * Creates and keeps track of the client's windows on top of ClientCore. The constructor installs
 * hooks into the core's conversations, file offers, calls and window registry, so the core comes
 * here for chat windows, receive windows, the tuning wizard and closing user windows; the
 * destructor removes every hook and frees the windows still open. Each chat window gets the core's
 * services plus this object as its ConversationTools, which is how its toolbar reaches file
 * sending, calls, screen shots, history and details. Modal dialogs run through std::function
 * members that can be replaced.
 */
#include "client/ui/ClientWindows.h"

#include <QDir>
#include <QTemporaryFile>

#include "client/core/ClientCore.h"
#include "client/media/AudioSystem.h"
#include "client/ui/DetailsDialog.h"
#include "client/ui/HistoryViewer.h"
#include "client/ui/Prompter.h"
#include "client/ui/ScreenCapture.h"
#include "client/ui/TuningWizard.h"
#include "client/ui/UserSelectionDialog.h"
#include "common/TextKeys.h"

namespace kiv::client {

ClientWindows::ClientWindows(ClientCore& core, Prompter& prompter, QWidget* dialogParent)
    : m_core(core), m_prompter(prompter), m_parent(dialogParent), m_images(core.programFolder()) {
    runDetailsDialog = [](DetailsDialog& d) { d.exec(); };
    runWizardDialog = [](TuningWizard& w) { return w.exec(); };
    // A cancelled capture yields a null QImage, which captureScreen takes as nothing to send.
    captureScreenPicture = [this]() -> QImage {
        CaptureWindow capture(grabScreen(), m_core.texts(), m_prompter);
        return capture.run() ? capture.picture() : QImage();
    };
    // The dialog is given the own id and notOffered to leave out; any result but Accepted gives
    // nullopt.
    runUserSelection = [this](const QStringList& notOffered) -> std::optional<QStringList> {
        UserSelectionDialog d(m_core.directory(), m_core.texts(), m_core.state().ownId, notOffered, m_parent);
        if (d.exec() != QDialog::Accepted) return std::nullopt;
        return d.selectedIds();
    };
    m_core.conversations().setWindowFactory(
        [this](const ConversationInfo& info, bool show) -> ConversationHandle* {
            return makeChatWindow(info, show);
        });
    m_core.fileOffers().setHandler(
        [this](const FileOffer& offer) -> TransferHandle* { return makeReceiveWindow(offer); });
    // The wizard returns 1 only when accepted; 2 (not accepted) and -1 (already open) both count
    // as false here.
    m_core.calls().runWizard = [this] { return openTuningWizard() == 1; };
    m_core.windows().closeUserWindows = [this] { closeUserWindows(); };
}

// The hooks are cleared first, so the core can no longer call into this object once it is going.
ClientWindows::~ClientWindows() {
    m_core.conversations().setWindowFactory({});
    m_core.fileOffers().setHandler({});
    m_core.calls().runWizard = {};
    m_core.windows().closeUserWindows = {};
    for (TransferHandle* w : m_core.windows().transfers())
        if (auto* transfer = dynamic_cast<TransferWindow*>(w)) delete transfer;
    // The conversation windows have no parent; the ones still open go with
    // us, and so does the history viewer (it uses the core's services).
    for (ConversationHandle* w : m_core.windows().conversations())
        if (auto* chat = dynamic_cast<ChatWindow*>(w)) delete chat;
    // Deleting a null pointer does nothing, so this line is harmless when no viewer is open.
    delete m_history.data();
}

ChatWindow* ClientWindows::makeChatWindow(const ConversationInfo& info, bool show) {
    auto* w =
        new ChatWindow(ChatWindow::Services{m_core.conversations(), m_core.windows(), m_core.directory(),
                                            m_core.state(), m_core.settings(), m_core.sounds(),
                                            m_core.texts(), m_images, m_prompter, *this, m_core.calls()},
                       info);
    // With show false the caller decides; openConversation calls showAndActivate on the result
    // instead.
    if (show) w->show();
    return w;
}

// The info depends on the kind: one-to-one keeps only the first id as peer, group gets a fresh
// conversation id, broadcast is only flagged. For example, ids {a, b} as OneToOne open a chat with
// a alone.
void ClientWindows::openConversation(const QStringList& ids, Conversation kind) {
    if (ids.isEmpty()) return;
    ConversationInfo info;
    info.members = ids;
    switch (kind) {
        case Conversation::OneToOne: {
            info.members = QStringList{ids.first()};
            info.peerId = ids.first();
            // An id missing from the directory leaves peerName empty.
            if (const User* u = m_core.directory().findUser(info.peerId)) info.peerName = u->name;
            break;
        }
        case Conversation::Group:
            info.conversationId = m_core.conversations().newConversationId();
            break;
        case Conversation::Broadcast:
            info.broadcast = true;
            break;
    }
    makeChatWindow(info, false)->showAndActivate();
}

void ClientWindows::openChatWith(const QString& id) {
    // An existing one-to-one window with this peer is brought forward instead of a second one
    // being opened.
    if (ConversationHandle* open = m_core.windows().findConversationByPeer(id)) {
        open->showAndActivate();
        return;
    }
    openConversation({id}, Conversation::OneToOne);
}

TransferWindow::Services ClientWindows::transferServices() {
    return TransferWindow::Services{m_core.session(),    m_core.connection(),   m_core.probe(),
                                    m_core.settings(),   m_core.sounds(),       m_core.windows(),
                                    m_core.fileOffers(), m_core.texts(),        m_core.codePage(),
                                    m_prompter,          m_core.programFolder()};
}

// The result has one entry per id, in the same order; an unknown id gives an empty name at its
// position, so {a, x} with x unknown gives {name of a, empty}.
QStringList ClientWindows::namesOf(const QStringList& ids) const {
    QStringList names;
    for (const QString& id : ids) {
        const User* u = m_core.directory().findUser(id);
        names << (u ? u->name : QString());
    }
    return names;
}

TransferWindow* ClientWindows::makeSendWindow(const QStringList& ids, const QStringList& names) {
    auto* w = new TransferWindow(transferServices(), ids, names);
    w->show();
    return w;
}

TransferWindow* ClientWindows::makeReceiveWindow(const FileOffer& offer) {
    auto* w = new TransferWindow(transferServices(), offer);
    w->show();
    return w;
}

void ClientWindows::openTransfer(const QStringList& ids, const QStringList& names) {
    if (!ids.isEmpty()) makeSendWindow(ids, names);
}

void ClientWindows::sendFile(ChatWindow& window) {
    // Without the SendFiles right only a notice is shown and no transfer window is made.
    if (!m_core.state().hasRight(common::Right::SendFiles)) {
        m_prompter.show(&window, MessageKind::Information, m_core.text(keys::kNoright));
        return;
    }
    makeSendWindow(window.info().members, namesOf(window.info().members));
}

void ClientWindows::startCall(const QString& id, bool video, bool inNewWindow) {
    if (id.isEmpty()) return;
    ChatWindow* window = nullptr;
    // With inNewWindow the search is skipped, so a separate window is made even when one with this
    // peer is open.
    if (!inNewWindow) window = dynamic_cast<ChatWindow*>(m_core.windows().findConversationByPeer(id));
    if (!window) {
        ConversationInfo info;
        info.members = QStringList{id};
        info.peerId = id;
        if (const User* u = m_core.directory().findUser(id)) info.peerName = u->name;
        window = makeChatWindow(info, false);
    }
    window->showAndActivate();
    // The call is placed only after the window is shown and active.
    placeCall(*window, video);
}

void ClientWindows::placeCall(ChatWindow& window, bool video) {
    // Only the NoRight outcome is reported here; other outcomes of place are left to Calls.
    if (m_core.calls().place(window, video ? Calls::Media::Video : Calls::Media::Voice) ==
        Calls::Placed::NoRight)
        m_prompter.show(&window, MessageKind::Warning, m_core.text(keys::kNoright));
}

void ClientWindows::runTuningWizard() {
    openTuningWizard();
}

media::AudioSystem& ClientWindows::audioSystem() {
    // The running call's devices are preferred; otherwise a private AudioSystem is made on first
    // need and kept for this object's lifetime.
    if (media::AudioSystem* shared = m_core.callAudio().devices()) return *shared;
    if (!m_ownAudio) m_ownAudio = std::make_unique<media::AudioSystem>();
    return *m_ownAudio;
}

TuningWizard* ClientWindows::tuningWizard() const {
    return m_wizard.data();
}

int ClientWindows::openTuningWizard() {
    // At most one wizard: a second request raises the open one and returns -1 at once.
    if (m_wizard) {
        m_wizard->raise();
        m_wizard->activateWindow();
        return -1;
    }
    TuningWizard wizard(
        TuningWizard::Services{audioSystem(), m_core.settings(), m_core.texts(), m_core.programFolder()}, {},
        m_parent);
    // The wizard lives on the stack, so m_wizard points at it only while the dialog runs and is
    // reset before it goes out of scope.
    m_wizard = &wizard;
    const int result = runWizardDialog(wizard);
    m_wizard = nullptr;
    return result == QDialog::Accepted ? 1 : 2;
}
void ClientWindows::startTalking(ChatWindow& window) {
    placeCall(window, false);
}
void ClientWindows::startCamera(ChatWindow& window) {
    placeCall(window, true);
}
void ClientWindows::captureScreen(ChatWindow& window) {
    if (!m_core.state().hasRight(common::Right::ScreenShot)) {
        m_prompter.show(&window, MessageKind::Information, m_core.text(keys::kNoright));
        return;
    }
    const QImage picture = captureScreenPicture();
    // A null picture means the capture was cancelled; nothing is sent.
    if (picture.isNull()) return;
    // A fresh name in the temporary folder; the picture goes beside it as a
    // JPEG. Both go when the transfer window does.
    QTemporaryFile reserve(QDir(QDir::tempPath()).filePath("ReportXXXXXX"));
    reserve.setAutoRemove(false);
    if (!reserve.open()) return;
    const QString base = reserve.fileName();
    reserve.close();
    const QString jpeg = base + ".jpg";
    QString error;
    // Quality 90; if writing fails, the reserved file is removed and the error text is shown.
    if (!writeJpeg(picture, jpeg, 90, &error)) {
        QFile::remove(base);
        m_prompter.show(&window, MessageKind::Error, error);
        return;
    }
    TransferWindow* send = makeSendWindow(window.info().members, namesOf(window.info().members));
    // The JPEG is offered under a name built from the own id and the current time.
    send->setScreenShot(jpeg, screenShotName(m_core.state().ownId, QDateTime::currentDateTime()),
                        {base, jpeg});
}

std::optional<QStringList> ClientWindows::selectUsers(const QStringList& notOffered) {
    return runUserSelection(notOffered);
}

void ClientWindows::runDetails(DetailsDialog& dialog) {
    // Remembered so that closeUserWindows can reject it while its dialog is running.
    m_details = &dialog;
    runDetailsDialog(dialog);
}

void ClientWindows::closeUserWindows() {
    // Rejecting ends the running details dialog as if it had been cancelled.
    if (m_details) m_details->reject();
    if (HistoryViewer* viewer = m_history.data()) {
        // Gone at once for every later look-up; it frees itself on closing.
        m_history = nullptr;
        viewer->close();
    }
}

// Colleague details are shown without editing.
void ClientWindows::showUserDetails(const User& user) {
    DetailsDialog d(DetailsDialog::Use::Colleague, &user, false, m_core.session(), m_core.codePage(),
                    m_core.texts(), m_prompter, m_parent);
    runDetails(d);
}

void ClientWindows::showUserDetails(const QString& userId) {
    // An unknown id shows nothing.
    if (const User* u = m_core.directory().findUser(userId)) showUserDetails(*u);
}

void ClientWindows::showOwnDetails(const User& own, bool mayEdit) {
    DetailsDialog d(DetailsDialog::Use::Own, &own, mayEdit, m_core.session(), m_core.codePage(),
                    m_core.texts(), m_prompter, m_parent);
    runDetails(d);
}

HistoryViewer* ClientWindows::historyViewer() const {
    return m_history.data();
}

void ClientWindows::showHistory(const QString& userId) {
    // A viewer is the signed-in user's only: one left from someone else goes.
    if (m_history && m_history->ownId() != m_core.state().ownId) closeUserWindows();
    // One viewer at most: an open one comes to the front, filtered as asked
    // (every row from the Tools menu, the user's rows from the user menu).
    if (!m_history)
        m_history = new HistoryViewer(m_core.history(), m_core.cipher(), m_core.codePage(), m_core.texts(),
                                      m_core.state().ownId, m_prompter, m_parent);
    m_history->preselect(userId);
    m_history->show();
    m_history->raise();
    m_history->activateWindow();
}

// The password dialog needs no user, hence the null pointer.
void ClientWindows::changePassword() {
    DetailsDialog d(DetailsDialog::Use::Password, nullptr, false, m_core.session(), m_core.codePage(),
                    m_core.texts(), m_prompter, m_parent);
    runDetails(d);
}

}  // namespace kiv::client
