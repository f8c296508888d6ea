#include "client/ui/Prompter.h"

#include <QMessageBox>

namespace kiv::client {

void BoxPrompter::show(QWidget* parent, MessageKind kind, const QString& text) {
    const QString title = "Kiv Client";
    switch (kind) {
        case MessageKind::Information:
            QMessageBox::information(parent, title, text);
            break;
        case MessageKind::Warning:
            QMessageBox::warning(parent, title, text);
            break;
        case MessageKind::Error:
            QMessageBox::critical(parent, title, text);
            break;
    }
}

void BoxPrompter::notify(QWidget* parent, MessageKind kind, const QString& text) {
    const QMessageBox::Icon icon = kind == MessageKind::Information ? QMessageBox::Information
                                   : kind == MessageKind::Warning   ? QMessageBox::Warning
                                                                    : QMessageBox::Critical;
    auto* box = new QMessageBox(icon, "Kiv Client", text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

bool BoxPrompter::ask(QWidget* parent, const QString& question) {
    return QMessageBox::question(parent, "Kiv Client", question, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

Prompter::Answer BoxPrompter::askWithCancel(QWidget* parent, const QString& question) {
    const auto b = QMessageBox::question(parent, "Kiv Client", question,
                                         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    return b == QMessageBox::Yes ? Answer::Yes : b == QMessageBox::No ? Answer::No : Answer::Cancel;
}

}  // namespace kiv::client
