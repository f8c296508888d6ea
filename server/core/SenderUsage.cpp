/*
 * Keeps each sender's stored byte count in one mutex-guarded map; charge seeds a missing count
 * from `loaded`, checks it against the limit and adds the cost.
 */
#include "server/core/SenderUsage.h"

#include "common/MutexLock.h"

namespace kiv::server {

SenderUsage::Charge SenderUsage::charge(const std::string& sender, std::int64_t cost, std::int64_t limit,
                                        std::optional<std::int64_t> loaded) {
    common::MutexLock lock(m_mutex);
    auto it = m_bytes.find(sender);
    if (it == m_bytes.end()) {
        if (!loaded) return {};
        // Past kMaxSenders counts all are dropped, so later charges need a fresh `loaded`.
        if (m_bytes.size() >= kMaxSenders) m_bytes.clear();
        it = m_bytes.emplace(sender, *loaded).first;
    }
    Charge c;
    c.held = it->second;
    if (limit > 0 && it->second + cost > limit) {
        c.kind = Charge::Kind::Over;
        return c;
    }
    it->second += cost;
    c.kind = Charge::Kind::Done;
    return c;
}

void SenderUsage::forgetAll() {
    common::MutexLock lock(m_mutex);
    m_bytes.clear();
}

}  // namespace kiv::server
