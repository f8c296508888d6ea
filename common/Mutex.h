#pragma once

#include <mutex>

#include "common/ThreadAnnotations.h"

namespace kiv::common {

// std::mutex with lock annotations, so that clang checks what it guards
// (see ThreadAnnotations.h). Lock it with MutexLock.
class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

    // The mutex itself, for MutexLock (and through it condition variables).
    std::mutex& native() { return m_mutex; }

private:
    std::mutex m_mutex;
};

}  // namespace kiv::common
