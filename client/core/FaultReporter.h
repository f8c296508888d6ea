#pragma once

#include <QString>
#include <exception>
#include <utility>

#include "common/TextKeys.h"
#include "common/Translations.h"

namespace kiv::client {

class ClientEvents;

// Where an error that reached the top of a callback chain ends: a record
// handler, a timer, a socket or device callback. Each error is logged; the
// first one of the run is also shown to the user in a box that does not
// block (keys::kFault), so that a failing disk is noticed once, not in a box
// per record. The program goes on with the next record or event.
// GUI thread only.
class FaultReporter {
  public:
    FaultReporter(ClientEvents& events, const common::Translations& texts);

    // Logs the error `what` that happened while doing `where`; the first
    // report of the run also asks for the box.
    void report(const QString& where, const QString& what);
    // Runs `action`; an exception it throws is reported and goes no
    // further. Returns whether the action ran to its end.
    template <class Action>
    bool guard(const QString& where, Action&& action) noexcept {
        try {
            std::forward<Action>(action)();
            return true;
        } catch (const std::exception& e) {
            report(where, QString::fromLocal8Bit(e.what()));
        } catch (...) {
            report(where, QStringLiteral("unknown error"));
        }
        return false;
    }
    // How many errors were reported (tests read it).
    int count() const { return m_count; }

  private:
    ClientEvents& m_events;
    const common::Translations& m_texts;
    int m_count = 0;
};

}  // namespace kiv::client
