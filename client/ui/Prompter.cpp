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

}  // namespace kiv::client
