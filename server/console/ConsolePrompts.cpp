#include "server/console/ConsolePrompts.h"

#include <QMessageBox>

namespace kiv::server {

bool MessageBoxPrompts::ask(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, "Kiv Server", text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void MessageBoxPrompts::warn(QWidget* parent, const QString& text) { QMessageBox::warning(parent, "Kiv Server", text); }

void MessageBoxPrompts::inform(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, "Kiv Server", text);
}

void MessageBoxPrompts::fail(QWidget* parent, const QString& text) { QMessageBox::critical(parent, "Kiv Server", text); }

}  // namespace kiv::server
