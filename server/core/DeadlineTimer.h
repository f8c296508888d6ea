#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

namespace kiv::server {

// The clock a connection's time-outs are measured by: the steady clock, and
// a timer sleeps until its deadline. A test passes a clock of its own that it
// moves forward, with `recheck`: timers then look at that clock at least this
// often, so that a deadline passed by moving the clock is met without
// waiting for it in real time.
struct TimeoutClock {
    using TimePoint = std::chrono::steady_clock::time_point;
    std::function<TimePoint()> now = &std::chrono::steady_clock::now;
    std::chrono::milliseconds recheck{0};  // 0: sleep until the deadline
};

// A timer whose deadline is a time of a TimeoutClock. Its waits complete as
// those of an asio timer do: with success once the clock has reached the
// deadline, with operation_aborted when cancelled or when the deadline is set
// anew meanwhile. For one strand.
class DeadlineTimer {
public:
    using TimePoint = TimeoutClock::TimePoint;

    DeadlineTimer(const asio::any_io_executor& executor, TimeoutClock clock)
        : m_timer(executor), m_clock(std::move(clock)) {}

    TimePoint now() const { return m_clock.now(); }
    // Sets the deadline; a wait under way ends with operation_aborted.
    void expiresAt(TimePoint deadline) {
        m_deadline = deadline;
        m_timer.cancel();
    }
    void expiresAfter(std::chrono::steady_clock::duration d) { expiresAt(now() + d); }
    void cancel() { m_timer.cancel(); }

    template <class Handler>
    void asyncWait(Handler handler) {
        arm(++m_wait, m_deadline, std::move(handler));
    }

private:
    template <class Handler>
    void arm(std::uint64_t wait, TimePoint deadline, Handler handler) {
        auto left = deadline - now();
        if (m_clock.recheck.count() > 0 && left > m_clock.recheck) left = m_clock.recheck;
        m_timer.expires_after(left);
        m_timer.async_wait([this, wait, deadline, handler = std::move(handler)](const asio::error_code& ec) mutable {
            if (ec || now() >= deadline) {
                handler(ec);
            } else if (wait != m_wait) {
                // The real timer had run out when the deadline was set anew:
                // this wait is over, as a cancelled one.
                handler(asio::error_code(asio::error::operation_aborted));
            } else {
                arm(wait, deadline, std::move(handler));  // the clock has not got there yet
            }
        });
    }

    asio::steady_timer m_timer;
    const TimeoutClock m_clock;
    TimePoint m_deadline{};
    std::uint64_t m_wait = 0;  // the latest wait; an earlier one still pending is over
};

}  // namespace kiv::server
