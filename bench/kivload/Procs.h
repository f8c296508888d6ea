#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::bench {

// A fresh folder under `parent`, removed with everything in it on destruction.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& parent, const std::string& prefix);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t freePort();
// Whether 127.0.0.1:port accepts a connection now.
bool canConnect(std::uint16_t port);

// A child process with standard output and error sent to files.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start(const std::vector<std::string>& argv, const std::string& logPrefix);
    // Waits until 127.0.0.1:port accepts a connection; false when the child
    // ended or the time ran out.
    bool waitListening(std::uint16_t port, int timeoutMs);
    // SIGTERM, then SIGKILL after `graceMs`. Returns the exit status or -1.
    int stop(int graceMs = 20000);
    pid_t pid() const { return m_pid; }
    bool running();

private:
    pid_t m_pid = -1;
};

// Runs a program to its end; returns its exit status (-1 when it could not run).
int runProgram(const std::vector<std::string>& argv, const std::string& logFile = "");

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

}  // namespace kiv::bench
