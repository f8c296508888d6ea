#pragma once

#include <QObject>
#include <QString>

namespace kiv::client {

enum class MessageKind { Information, Warning, Error };
enum class BalloonIcon { Information, Warning };

// What the client's services announce to its windows. The services emit;
// the main window (and later the conversation and transfer windows)
// connect. No service needs to know which window shows what. GUI thread.
class ClientEvents : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

  signals:
    // The caption and usability of the big sign-in button.
    void loginButtonChanged(const QString& caption, bool enabled);
    // Page 0 (status and trees) or page 1 (the sign-in button).
    void pageRequested(int page);
    void hideMainWindowRequested();
    void messageBox(kiv::client::MessageKind kind, const QString& text);
    void balloon(const QString& title, const QString& text, kiv::client::BalloonIcon icon, int seconds);
    // The client switched between signed in and signed out; with the tree
    // the user chose (departments or not) when signed in.
    void signedInChanged(bool signedIn, bool departmentsTree);
    // The own presence as shown: the label text, the word, female or not.
    void ownStateShown(const QString& label, const QString& word, bool female);
    // A sign-in that the user started could not connect.
    void connectFailed(const QString& reason);
};

}  // namespace kiv::client
