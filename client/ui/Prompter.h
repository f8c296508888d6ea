#pragma once

#include <QString>
#include <functional>

#include "client/core/ClientCore.h"

class QWidget;

namespace kiv::client {

// Message boxes. The windows show every box through this so that a test can
// see what would be shown without a modal box stopping it.
class Prompter {
  public:
    virtual ~Prompter() = default;
    // Shows a box with one OK button and returns when it is closed.
    virtual void show(QWidget* parent, MessageKind kind, const QString& text) = 0;
};

// Modal QMessageBox with the program's title.
class BoxPrompter : public Prompter {
  public:
    void show(QWidget* parent, MessageKind kind, const QString& text) override;
};

}  // namespace kiv::client
