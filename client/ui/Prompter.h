#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "client/core/ClientEvents.h"

class QMessageBox;
class QWidget;

namespace kiv::client {

// Message boxes. The windows show every box through this so that a test can
// see what would be shown without a modal box stopping it.
class Prompter {
  public:
    virtual ~Prompter() = default;
    // Shows a box with one OK button and returns when it is closed. For
    // boxes the user's own action causes (a refusal in a dialog).
    virtual void show(QWidget* parent, MessageKind kind, const QString& text) = 0;
    // Shows the same box and returns at once: for boxes that something
    // arriving causes, so that what arrives behind it is handled meanwhile.
    virtual void notify(QWidget* parent, MessageKind kind, const QString& text) = 0;
    // Asks a question with "Yes" and "No"; true for "Yes".
    virtual bool ask(QWidget* parent, const QString& question) = 0;
    // Asks a question with "Yes", "No" and "Cancel".
    enum class Answer { Yes, No, Cancel };
    virtual Answer askWithCancel(QWidget* parent, const QString& question) {
        return ask(parent, question) ? Answer::Yes : Answer::No;
    }
};

// Modal QMessageBox with the program's title; texts never read as markup.
class BoxPrompter : public Prompter {
  public:
    // A new box (owned by the caller): `icon` a QMessageBox::Icon, `buttons`
    // QMessageBox::StandardButtons, the text shown as plain text.
    static QMessageBox* makeBox(QWidget* parent, int icon, const QString& text, int buttons);
    void show(QWidget* parent, MessageKind kind, const QString& text) override;
    void notify(QWidget* parent, MessageKind kind, const QString& text) override;
    bool ask(QWidget* parent, const QString& question) override;
    Answer askWithCancel(QWidget* parent, const QString& question) override;
};

}  // namespace kiv::client
