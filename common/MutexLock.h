#pragma once

#include <mutex>

#include "common/Mutex.h"
#include "common/ThreadAnnotations.h"

namespace kiv::common {

// Holds a Mutex from construction to the end of the scope, as
// std::unique_lock does, with lock annotations. It may be released and
// taken again inside the scope (to do slow work outside the lock).
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_lock(mutex.native()) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void lock() ACQUIRE() { m_lock.lock(); }
    void unlock() RELEASE() { m_lock.unlock(); }

    // For std::condition_variable::wait, which releases the mutex while it
    // waits and holds it again when it returns. Wait in a loop that tests
    // the condition in this scope (not in a predicate lambda), so that the
    // analysis sees the guarded reads under the lock.
    std::unique_lock<std::mutex>& native() { return m_lock; }

private:
    std::unique_lock<std::mutex> m_lock;
};

}  // namespace kiv::common
