#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kiv::test {

// CPU time (user + system) a process has used so far, in seconds; -1 when unknown.
double cpuSeconds(pid_t pid);
// Resident memory of a process in KiB (VmRSS), or -1.
long residentKiB(pid_t pid);
// A size field of /proc/PID/status in KiB ("VmRSS:", "VmHWM:", ...), or -1
// (the process ended, or no such field).
long statusKiB(pid_t pid, const std::string& field);

// Monotonic time in nanoseconds.
std::int64_t nowNs();

// The folder of the running program.
std::string programFolder();

}  // namespace kiv::test
