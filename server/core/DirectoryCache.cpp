#include "server/core/DirectoryCache.h"

#include "common/MutexLock.h"

namespace kiv::server {

DirectoryCache::DirectoryCache(const common::CodePage& cp, std::chrono::milliseconds maxAge, Clock clock)
    : m_cp(cp), m_maxAge(maxAge), m_clock(std::move(clock)) {}

common::Result<std::shared_ptr<const common::Bytes>> DirectoryCache::get(ServerDatabase& db) {
    {
        common::MutexLock lock(m_mutex);
        if (m_text && m_builtGeneration == m_generation.load() && m_clock() - m_builtAt < m_maxAge) return m_text;
    }
    // Read outside the lock: another database thread may serve its sign-in
    // from the current text meanwhile. The generation is taken before the
    // read, so that a change committed during the read leaves the new text
    // marked stale.
    const std::uint64_t generation = m_generation.load();
    const auto startedAt = m_clock();
    auto text = db.directoryText();
    if (!text) return common::Error{text.error()};
    const std::string wire = m_cp.toWire(text.value());
    auto shared = std::make_shared<const common::Bytes>(wire.begin(), wire.end());
    common::MutexLock lock(m_mutex);
    if (!m_text || generation > m_builtGeneration ||
        (generation == m_builtGeneration && startedAt > m_builtAt)) {
        m_text = shared;
        m_builtGeneration = generation;
        m_builtAt = startedAt;
    }
    return shared;
}

}  // namespace kiv::server
