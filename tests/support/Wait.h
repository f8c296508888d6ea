#pragma once

// Waiting in tests for something another thread, process or the event loop
// does: poll the observable result with a generous deadline instead of
// sleeping a fixed time, so that a test is fast when the machine is fast and
// not flaky when it is slow.
//
//   waitUntil(done, ms): for plain threads; sleeps between polls.
//   waitFor(done, ms):   for Qt tests; runs this thread's Qt events between
//                        polls, so that queued signals and socket
//                        notifications arrive meanwhile. Only where Qt Core
//                        is linked; the rest of this header needs no Qt.

#include <algorithm>
#include <chrono>
#include <thread>

#ifdef QT_CORE_LIB
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#endif

namespace kiv::test {

// Calls `done` until it returns true or timeoutMs have passed; returns the
// last result. The pause between calls grows from 1 to 20 ms, so that a
// costly check (a database read) is not run in a tight loop.
template <class Done>
bool waitUntil(Done&& done, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto pause = std::chrono::milliseconds(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return true;
}

#ifdef QT_CORE_LIB

// Runs this thread's Qt events until `done` returns true or timeoutMs have
// passed; returns the last result.
template <class Done>
bool waitFor(Done&& done, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (done()) return true;
        if (deadline.hasExpired()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs this thread's Qt events for `ms` milliseconds: for tests that let
// time pass on purpose (to show that nothing arrives, or to let a device
// run for a while).
inline void spin(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

#endif

}  // namespace kiv::test
