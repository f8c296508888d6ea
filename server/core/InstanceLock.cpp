/*
 * Holds an exclusive, non-blocking flock on ".kivserver.lock" in the home folder; m_fd stays -1
 * when the file cannot be opened or another holder has it.
 */
#include "server/core/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

namespace kiv::server {

InstanceLock::InstanceLock(const std::string& home) {
    const std::string path = (std::filesystem::path(home) / ".kivserver.lock").string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

InstanceLock::~InstanceLock() {
    if (m_fd >= 0) ::close(m_fd);
}

}  // namespace kiv::server
