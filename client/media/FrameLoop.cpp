/*
 * Runs a producer on its own thread at a fixed interval. start() launches run(), which waits on a
 * condition variable until each due time; stop() sets the flag under the mutex, notifies and
 * joins, so a pending wait ends at once and no further call is made.
 */
#include "client/media/FrameLoop.h"

#include "common/MutexLock.h"

namespace kiv::media {

FrameLoop::~FrameLoop() {
    stop();
}

bool FrameLoop::start(int intervalUs, Producer produce) {
    if (running() || intervalUs < 1 || !produce) return false;
    {
        common::MutexLock lock(m_mutex);
        m_stop = false;
    }
    m_thread = std::thread([this, interval = std::chrono::microseconds(intervalUs), produce = std::move(produce)] {
        run(interval, produce);
    });
    return true;
}

void FrameLoop::stop() {
    if (!running()) return;
    {
        common::MutexLock lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

bool FrameLoop::sleepUntil(std::chrono::steady_clock::time_point until) {
    common::MutexLock lock(m_mutex);
    while (!m_stop) {
        // The loop absorbs spurious wakeups; after a timeout m_stop is checked again, so a stop
        // that comes at the deadline still wins.
        if (m_wake.wait_until(lock.native(), until) == std::cv_status::timeout) return !m_stop;
    }
    return false;
}

void FrameLoop::run(std::chrono::microseconds interval, const Producer& produce) {
    auto due = std::chrono::steady_clock::now() + interval;
    for (std::int64_t index = 0;; ++index) {
        if (!sleepUntil(due)) return;
        produce(index);
        due += interval;
        const auto now = std::chrono::steady_clock::now();
        // Interval 10 ms, call 0 at 10 ms lasting 25 ms: due 20 is behind now 35, so call 1 runs
        // at once at 35 and call 2 at 45.
        if (due < now) due = now;
    }
}

}  // namespace kiv::media
