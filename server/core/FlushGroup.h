#pragma once

#include <asio.hpp>

#include <chrono>
#include <memory>
#include <vector>

#include "common/Mutex.h"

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
    void add(std::shared_ptr<Session> s) EXCLUDES(m_mutex);

private:
    void fire() EXCLUDES(m_mutex);

    asio::io_context& m_io;
    const std::chrono::microseconds m_delay;
    asio::steady_timer m_timer;  // on m_io
    common::Mutex m_mutex;
    std::vector<std::shared_ptr<Session>> m_waiting GUARDED_BY(m_mutex);
    std::vector<std::shared_ptr<Session>> m_firing;  // m_io's thread only
    bool m_armed GUARDED_BY(m_mutex) = false;
};

}  // namespace kiv::server
