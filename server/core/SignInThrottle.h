#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>

#include "common/Mutex.h"

namespace kiv::server {

// Failed sign-ins per account and address, shared by the chat port and FTP.
// After `freeFailures` failures of one account from one address, attempts for
// that account from that address are refused without looking at the password
// until a lock time has passed; the lock starts at `firstLock` and doubles
// with every further failure, up to `maxLock`. A success clears the count.
// The caller answers a refused attempt exactly like a wrong password, so
// neither the answer nor its timing tells a guesser anything.
//
// Accounts are compared ignoring ASCII letter case. At most `maxEntries`
// pairs are kept: when full, expired ones go first, then the oldest.
// Thread-safe.
class SignInThrottle {
public:
    struct Config {
        int freeFailures = 5;
        std::chrono::milliseconds firstLock{2000};
        std::chrono::milliseconds maxLock{std::chrono::minutes(15)};
        std::size_t maxEntries = 10000;
    };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    SignInThrottle();  // the default Config and the steady clock
    explicit SignInThrottle(Config config, Clock clock = &std::chrono::steady_clock::now);

    // True when an attempt for `account` from `address` may be checked now.
    bool allowed(const std::string& account, const std::string& address) EXCLUDES(m_mutex);
    // The outcome of a checked attempt. failed() returns the number of
    // failures in a row, for the log.
    int failed(const std::string& account, const std::string& address) EXCLUDES(m_mutex);
    void succeeded(const std::string& account, const std::string& address) EXCLUDES(m_mutex);

private:
    struct Entry {
        int failures = 0;
        std::chrono::steady_clock::time_point lockedUntil{};
        std::chrono::steady_clock::time_point last{};
    };
    static std::string keyOf(const std::string& account, const std::string& address);
    void makeRoomLocked(std::chrono::steady_clock::time_point now) REQUIRES(m_mutex);

    const Config m_config;
    const Clock m_clock;
    common::Mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries GUARDED_BY(m_mutex);
};

}  // namespace kiv::server
