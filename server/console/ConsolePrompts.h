#pragma once

#include <QString>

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

// Message boxes on screen.
class MessageBoxPrompts : public ConsolePrompts {
public:
    bool ask(QWidget* parent, const QString& text) override;
    void warn(QWidget* parent, const QString& text) override;
    void inform(QWidget* parent, const QString& text) override;
    void fail(QWidget* parent, const QString& text) override;
};

}  // namespace kiv::server
