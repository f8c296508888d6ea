/*
 * Shows the console's prompts as modal message boxes titled "Kiv Server", all built by makeBox
 * with plain-text formatting. ask offers Yes and No and returns true only for Yes; warn, inform
 * and fail differ only in their icon and show a single OK button.
 */
#include "server/console/ConsolePrompts.h"

#include <QMessageBox>

namespace kiv::server {

std::unique_ptr<QMessageBox> MessageBoxPrompts::makeBox(QWidget* parent, int icon, const QString& text,
                                                        int buttons) {
    auto box = std::make_unique<QMessageBox>(static_cast<QMessageBox::Icon>(icon), "Kiv Server", text,
                                             QMessageBox::StandardButtons(buttons), parent);
    // Names and texts from the directory and the network are shown as they are.
    box->setTextFormat(Qt::PlainText);
    return box;
}

bool MessageBoxPrompts::ask(QWidget* parent, const QString& text) {
    auto box = makeBox(parent, QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No);
    // No is the default button, so pressing Enter does not confirm.
    box->setDefaultButton(QMessageBox::No);
    return box->exec() == QMessageBox::Yes;
}

void MessageBoxPrompts::warn(QWidget* parent, const QString& text) {
    // The box lives until exec() returns, then the temporary unique_ptr destroys it.
    makeBox(parent, QMessageBox::Warning, text, QMessageBox::Ok)->exec();
}

void MessageBoxPrompts::inform(QWidget* parent, const QString& text) {
    makeBox(parent, QMessageBox::Information, text, QMessageBox::Ok)->exec();
}

void MessageBoxPrompts::fail(QWidget* parent, const QString& text) {
    makeBox(parent, QMessageBox::Critical, text, QMessageBox::Ok)->exec();
}

}  // namespace kiv::server
