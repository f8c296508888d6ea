/*
 * Gathers sessions under the mutex and arms one timer per batch. When the timer fires, the batch
 * is taken out and each of its sessions flushes outside the lock.
 */
#include "server/core/FlushGroup.h"

#include "common/MutexLock.h"
#include "server/core/Session.h"

namespace kiv::server {

FlushGroup::FlushGroup(asio::io_context& io, std::chrono::microseconds delay)
    : m_io(io), m_delay(delay), m_timer(io) {}

void FlushGroup::add(std::shared_ptr<Session> s) {
    bool arm = false;
    {
        common::MutexLock lock(m_mutex);
        m_waiting.push_back(std::move(s));
        // Only the add that finds the group unarmed starts the timer; the others join its batch.
        if (!m_armed) {
            m_armed = true;
            arm = true;
        }
    }
    if (!arm) return;
    asio::post(m_io, [this] {
        m_timer.expires_after(m_delay);
        m_timer.async_wait([this](const asio::error_code& ec) {
            if (!ec) fire();
        });
    });
}

void FlushGroup::fire() {
    {
        common::MutexLock lock(m_mutex);
        // Swapping empties m_waiting, so sessions added during the flushes form a new batch with a
        // timer of its own.
        m_firing.swap(m_waiting);
        m_armed = false;
    }
    for (const auto& s : m_firing) s->flushCoalesced();
    m_firing.clear();
}

}  // namespace kiv::server
