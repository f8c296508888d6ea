#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <thread>

#include "common/Mutex.h"

namespace kiv::media {

// A capture thread that calls a producer once per interval, paced by a
// monotonic clock: call k (from 0) comes no sooner than (k + 1) intervals
// after the start, like a camera that needs an interval to expose each
// picture. A producer slower than the interval does not cause a burst of
// catching-up calls: the schedule restarts from the late call.
//
// start() and stop() from one controlling thread; the producer runs on the
// loop's own thread and must not call stop().
class FrameLoop {
  public:
    // Called with the number of the call, from 0.
    using Producer = std::function<void(std::int64_t index)>;

    FrameLoop() = default;
    // Stops the loop.
    ~FrameLoop();
    FrameLoop(const FrameLoop&) = delete;
    FrameLoop& operator=(const FrameLoop&) = delete;

    // Starts the thread. False when it already runs or intervalUs < 1.
    bool start(int intervalUs, Producer produce);
    // Wakes and joins the thread; the producer is not called after it
    // returns. Nothing when not running.
    void stop();
    bool running() const { return m_thread.joinable(); }

  private:
    void run(std::chrono::microseconds interval, const Producer& produce);
    // Waits until `until` or stop(); true when the time came.
    bool sleepUntil(std::chrono::steady_clock::time_point until) EXCLUDES(m_mutex);

    std::thread m_thread;
    common::Mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop GUARDED_BY(m_mutex) = false;
};

}  // namespace kiv::media
