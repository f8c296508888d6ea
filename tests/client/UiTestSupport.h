#pragma once

#include <QStringList>
#include <utility>
#include <vector>

#include "client/ui/Prompter.h"

namespace kiv::test {

// Remembers the boxes instead of showing them.
class RecordingPrompter : public client::Prompter {
  public:
    void show(QWidget*, client::MessageKind kind, const QString& text) override {
        boxes.push_back({kind, text});
    }
    void notify(QWidget* w, client::MessageKind kind, const QString& text) override { show(w, kind, text); }
    // Questions are written down and answered with `answer`.
    bool ask(QWidget*, const QString& question) override {
        questions << question;
        return answer;
    }
    Answer askWithCancel(QWidget*, const QString& question) override {
        questions << question;
        return threeWay;
    }
    QStringList questions;
    bool answer = true;
    Answer threeWay = Answer::Yes;
    // The texts of the boxes, in order.
    QStringList texts() const {
        QStringList out;
        for (const auto& b : boxes) out << b.second;
        return out;
    }
    std::vector<std::pair<client::MessageKind, QString>> boxes;
};

}  // namespace kiv::test
