#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/Bytes.h"
#include "common/CodePage.h"
#include "common/Mutex.h"
#include "common/Result.h"
#include "server/core/ServerDatabase.h"

namespace kiv::server {

// The directory text that every "suclog" with directory flag 0 carries, in
// the code page of the wire (converted once, not per sign-in) and in one
// buffer that the sessions write from without copying it. It is
// built from the database once and shared by the sign-ins that follow, until
// it may be stale: invalidate() is called after every change of the
// directory made through the server, and a text older than maxAge is built
// again, so that changes made outside the server (another program writing
// the database) show within that time.
//
// get() runs on database threads; invalidate() may be called from any thread.
class DirectoryCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit DirectoryCache(const common::CodePage& cp, std::chrono::milliseconds maxAge = std::chrono::seconds(3),
                            Clock clock = &std::chrono::steady_clock::now);

    // The current text, built with `db` when there is none, when it was
    // invalidated since it was built, or when it is older than maxAge.
    common::Result<std::shared_ptr<const common::Bytes>> get(ServerDatabase& db) EXCLUDES(m_mutex);

    // The next get() builds the text again.
    void invalidate() { ++m_generation; }

private:
    const common::CodePage& m_cp;
    const std::chrono::milliseconds m_maxAge;
    const Clock m_clock;
    std::atomic<std::uint64_t> m_generation{1};  // counts invalidations

    common::Mutex m_mutex;
    std::shared_ptr<const common::Bytes> m_text GUARDED_BY(m_mutex);
    std::uint64_t m_builtGeneration GUARDED_BY(m_mutex) = 0;  // m_generation when m_text was read
    std::chrono::steady_clock::time_point m_builtAt GUARDED_BY(m_mutex);  // when reading m_text began
};

}  // namespace kiv::server
