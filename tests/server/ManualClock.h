#pragma once

#include <atomic>
#include <chrono>

#include "server/core/DeadlineTimer.h"

namespace kiv::test {

// A clock for the server's connection time-outs that stands still until the
// test moves it on; the server's timers look at it every few milliseconds.
// It starts at the steady clock's present time, as the real one would.
class ManualClock {
public:
    server::TimeoutClock timeoutClock() {
        return {[this] { return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_ticks.load())); },
                std::chrono::milliseconds(5)};
    }
    void advance(std::chrono::steady_clock::duration d) { m_ticks.fetch_add(d.count()); }

private:
    std::atomic<std::chrono::steady_clock::rep> m_ticks{std::chrono::steady_clock::now().time_since_epoch().count()};
};

}  // namespace kiv::test
