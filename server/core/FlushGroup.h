#pragma once

#include <asio.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace kiv::server {

class Session;

// The sessions of one network thread whose broadcast records wait to be
// written together. One timer serves them all: a burst of presence changes
// costs one timer per thread and delay, not one per session.
//
// add() may be called from any thread; the sessions' flushes run on the
// group's own I/O context, which is the sessions' context.
class FlushGroup {
public:
    FlushGroup(asio::io_context& io, std::chrono::microseconds delay);

    // Flushes `s` once the delay has passed.
    void add(std::shared_ptr<Session> s);

private:
    void fire();

    asio::io_context& m_io;
    const std::chrono::microseconds m_delay;
    asio::steady_timer m_timer;  // on m_io
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Session>> m_waiting;  // guarded by m_mutex
    std::vector<std::shared_ptr<Session>> m_firing;   // m_io's thread only
    bool m_armed = false;                             // guarded by m_mutex
};

}  // namespace kiv::server
