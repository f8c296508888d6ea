#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/Mutex.h"

namespace kiv::server {

// What the offline store holds from each sender, in bytes counted as a
// receiver's limit counts them (texts plus 256 a row). Stores are spread
// over the database threads by receiver, so the items of one sender are
// written by all of them: they share one SenderUsage. Thread-safe.
//
// A count is read from the table the first time a sender is met and then
// kept up by the threads as they admit items; every delete forgets the
// counts (they are read again). A count read while another thread's batch
// is not committed yet misses that batch: the bound may be passed by at most
// the items in flight.
class SenderUsage {
  public:
    struct Charge {
        enum class Kind { Unknown, Done, Over } kind = Kind::Unknown;
        std::int64_t held = 0;  // the sender's bytes before this item
    };

    // Adds `cost` to the sender's count when the count stays within `limit`
    // (Done), else leaves it (Over). Unknown when the count is not known yet
    // and `loaded` (the count read from the table) is not given; a given
    // `loaded` is taken only when no other thread set the count meanwhile.
    // `sender`: the sign-in name in upper case.
    Charge charge(const std::string& sender, std::int64_t cost, std::int64_t limit,
                  std::optional<std::int64_t> loaded = std::nullopt) EXCLUDES(m_mutex);
    // Forgets every count (rows were deleted, or a write was rolled back).
    void forgetAll() EXCLUDES(m_mutex);

  private:
    static constexpr std::size_t kMaxSenders = 10000;  // beyond, the counts are forgotten and read again

    common::Mutex m_mutex;
    std::unordered_map<std::string, std::int64_t> m_bytes GUARDED_BY(m_mutex);
};

}  // namespace kiv::server
