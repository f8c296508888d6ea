/*
 * Reads figures about a process for tests and benchmarks: CPU time from /proc/PID/stat, memory
 * fields from /proc/PID/status, monotonic nanoseconds, and the folder of the running executable.
 * The /proc readers return -1 when the file or the field is missing.
 */
#include "ProcessFigures.h"

#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kiv::test {

double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    // Fields after the command name, which is in parentheses and may hold spaces.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    // Skipping ") " puts the stream at field 3 (state) in /proc/PID/stat numbering, so fields 14
    // and 15 are utime and stime, in clock ticks.
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // For example, 250 + 50 ticks at 100 ticks per second gives 3.0 seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long residentKiB(pid_t pid) { return statusKiB(pid, "VmRSS:"); }

long statusKiB(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    // Reads the first word of each line; for "VmRSS: 1234 kB" with field "VmRSS:" the result is
    // 1234. Other lines are skipped whole.
    while (in >> key) {
        if (key == field) {
            long kib = -1;
            in >> kib;
            return kib;
        }
        std::string rest;
        std::getline(in, rest);
    }
    return -1;
}

std::int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string programFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

}  // namespace kiv::test
