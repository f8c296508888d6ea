/*
 * Puts Prompter on QMessageBox. Every box comes from makeBox with the program's title and plain
 * text. show, ask and askWithCancel run it with exec and delete it through unique_ptr when it
 * returns. notify opens it, returns at once, and leaves the box to delete itself once it is
 * closed.
 */
#include "client/ui/Prompter.h"

#include <QMessageBox>

namespace kiv::client {

namespace {

// Information and Warning keep their own icons; any other kind gets Critical.
QMessageBox::Icon iconOf(MessageKind kind) {
    return kind == MessageKind::Information ? QMessageBox::Information
           : kind == MessageKind::Warning   ? QMessageBox::Warning
                                            : QMessageBox::Critical;
}

}  // namespace

QMessageBox* BoxPrompter::makeBox(QWidget* parent, int icon, const QString& text, int buttons) {
    auto* box = new QMessageBox(static_cast<QMessageBox::Icon>(icon), "Kiv Client", text,
                                QMessageBox::StandardButtons(buttons), parent);
    // Boxes name users, files and reasons as they came from the network.
    box->setTextFormat(Qt::PlainText);
    return box;
}

void BoxPrompter::show(QWidget* parent, MessageKind kind, const QString& text) {
    std::unique_ptr<QMessageBox> box(makeBox(parent, iconOf(kind), text, QMessageBox::Ok));
    box->exec();
}

void BoxPrompter::notify(QWidget* parent, MessageKind kind, const QString& text) {
    QMessageBox* box = makeBox(parent, iconOf(kind), text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open returns without waiting, unlike exec, so WA_DeleteOnClose is what frees the box later.
    box->open();
}

bool BoxPrompter::ask(QWidget* parent, const QString& question) {
    std::unique_ptr<QMessageBox> box(
        makeBox(parent, QMessageBox::Question, question, QMessageBox::Yes | QMessageBox::No));
    return box->exec() == QMessageBox::Yes;
}

Prompter::Answer BoxPrompter::askWithCancel(QWidget* parent, const QString& question) {
    std::unique_ptr<QMessageBox> box(makeBox(parent, QMessageBox::Question, question,
                                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel));
    const int b = box->exec();
    // Any result other than Yes or No, such as closing the box, counts as Cancel.
    return b == QMessageBox::Yes ? Answer::Yes : b == QMessageBox::No ? Answer::No : Answer::Cancel;
}

}  // namespace kiv::client
