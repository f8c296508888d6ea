#pragma once

#include <string>

namespace kiv::server {

// Only one server runs on a home folder: an exclusive lock on a file in it,
// held for the life of the object (and released by the system if the
// process dies).
class InstanceLock {
public:
    explicit InstanceLock(const std::string& home);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False when another process holds the lock.
    bool acquired() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace kiv::server
