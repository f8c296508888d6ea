#pragma once

// What the call benchmarks count with: the process's CPU time and a
// percentile of a sample.

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kiv::bench {

// User and system CPU time of this process so far, in microseconds.
inline std::int64_t cpuMicroseconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000LL + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

// The p-th percentile (0..1, nearest rank below) of `v`; 0 when empty.
inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * double(v.size() - 1))];
}

}  // namespace kiv::bench
