#pragma once

#include <QString>
#include <QStringList>

namespace kiv::client {

struct User;

// The windows that the main window's commands open and that the
// conversation, transfer, details, history and call code provide. The main
// window checks the rights and gathers the users; these calls only open.
// An implementation is handed to the main window; without one, the commands
// that need it do nothing.
class WindowOpeners {
  public:
    enum class Conversation { OneToOne, Group, Broadcast };

    virtual ~WindowOpeners() = default;
    // A new conversation window with these members (sign-in names in tree
    // order): one-to-one with ids[0], a multi-person conversation under a new
    // conversation id, or a broadcast. Shown and focused.
    virtual void openConversation(const QStringList& ids, Conversation kind) = 0;
    // The one-to-one window with `id`: the open one, else a new one.
    virtual void openChatWith(const QString& id) = 0;
    // A voice or video call with `id`: in the open one-to-one window
    // (inNewWindow false) or in a new one.
    virtual void startCall(const QString& id, bool video, bool inNewWindow) = 0;
    // A new transfer window on its sending page, for these recipients
    // (`names`: the display names of the users with those ids, in order).
    virtual void openTransfer(const QStringList& ids, const QStringList& names) = 0;
    // The details of a colleague, read-only.
    virtual void showUserDetails(const User& user) = 0;
    // The own details; `mayEdit` when the user holds the right to change them.
    virtual void showOwnDetails(const User& own, bool mayEdit) = 0;
    virtual void changePassword() = 0;
    // The history viewer (one for the run), filtered on `userId` or unfiltered.
    virtual void showHistory(const QString& userId) = 0;
    virtual void runTuningWizard() = 0;
};

}  // namespace kiv::client
