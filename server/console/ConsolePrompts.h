#pragma once

#include <QString>
#include <memory>

class QMessageBox;
class QWidget;

namespace kiv::server {

// The console's message boxes, behind an interface so that tests can answer
// them. Texts come from the translation table.
class ConsolePrompts {
public:
    virtual ~ConsolePrompts() = default;
    // A question with Yes and No; true for Yes.
    virtual bool ask(QWidget* parent, const QString& text) = 0;
    virtual void warn(QWidget* parent, const QString& text) = 0;
    virtual void inform(QWidget* parent, const QString& text) = 0;
    virtual void fail(QWidget* parent, const QString& text) = 0;
};

// Message boxes on screen, their texts shown as plain text.
class MessageBoxPrompts : public ConsolePrompts {
public:
    // The box each prompt shows: `icon` a QMessageBox::Icon, `buttons`
    // QMessageBox::StandardButtons; the text never read as markup.
    static std::unique_ptr<QMessageBox> makeBox(QWidget* parent, int icon, const QString& text, int buttons);
    bool ask(QWidget* parent, const QString& text) override;
    void warn(QWidget* parent, const QString& text) override;
    void inform(QWidget* parent, const QString& text) override;
    void fail(QWidget* parent, const QString& text) override;
};

}  // namespace kiv::server
