/*
 * Counts failed sign-ins per address-and-account key under one mutex, reading the clock before
 * taking the lock. failed() raises the count and, from freeFailures on, sets a lock that doubles
 * with each further failure; allowed() only compares the clock with that lock; succeeded() forgets
 * the pair. A new key first makes room so the map stays within maxEntries.
 */
#include "server/core/SignInThrottle.h"

#include <algorithm>
#include <cctype>

#include "common/MutexLock.h"

namespace kiv::server {

SignInThrottle::SignInThrottle() : SignInThrottle(Config{}) {}

SignInThrottle::SignInThrottle(Config config, Clock clock) : m_config(config), m_clock(std::move(clock)) {}

std::string SignInThrottle::keyOf(const std::string& account, const std::string& address) {
    std::string key = address;
    key += '\n';
    // The account is upper-cased letter by letter, so "bob" and "BOB" from one address share an
    // entry.
    for (unsigned char c : account) key += static_cast<char>(std::toupper(c));
    return key;
}

bool SignInThrottle::allowed(const std::string& account, const std::string& address) {
    const auto now = m_clock();
    common::MutexLock lock(m_mutex);
    const auto it = m_entries.find(keyOf(account, address));
    return it == m_entries.end() || now >= it->second.lockedUntil;
}

int SignInThrottle::failed(const std::string& account, const std::string& address) {
    const auto now = m_clock();
    common::MutexLock lock(m_mutex);
    const std::string key = keyOf(account, address);
    // Room is made only before a new key is inserted, so a failure of a known pair never evicts
    // another.
    if (m_entries.find(key) == m_entries.end()) makeRoomLocked(now);
    Entry& e = m_entries[key];
    ++e.failures;
    e.last = now;
    // With the defaults (5 free, 2 s, 15 min): the 5th failure locks 2 s, the 6th 4 s, the 7th 8
    // s; the loop stops doubling once maxLock is reached, and min() trims the overshoot, e.g. 1024
    // s after nine doublings becomes 900 s.
    const int over = e.failures - m_config.freeFailures;
    if (over >= 0) {
        auto lockFor = m_config.firstLock;
        for (int i = 0; i < over && lockFor < m_config.maxLock; ++i) lockFor *= 2;
        e.lockedUntil = now + std::min(lockFor, m_config.maxLock);
    }
    return e.failures;
}

void SignInThrottle::succeeded(const std::string& account, const std::string& address) {
    common::MutexLock lock(m_mutex);
    m_entries.erase(keyOf(account, address));
}

void SignInThrottle::makeRoomLocked(std::chrono::steady_clock::time_point now) {
    if (m_entries.size() < m_config.maxEntries) return;
    // Pairs whose lock is over and that have been quiet for the longest lock
    // carry no weight any more.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // Dropped only when its lock is over and its last failure is at least maxLock old.
        if (now >= it->second.lockedUntil && now - it->second.last >= m_config.maxLock) {
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    if (m_entries.size() < m_config.maxEntries) return;
    // When every entry is still locked or recent, the one with the oldest last failure goes, so
    // the insert that follows stays within maxEntries.
    auto oldest = std::min_element(m_entries.begin(), m_entries.end(),
                                   [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    if (oldest != m_entries.end()) m_entries.erase(oldest);
}

}  // namespace kiv::server
