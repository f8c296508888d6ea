#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::test {

// A child process with standard input from /dev/null and standard output and
// error sent to files. Stopped (SIGTERM, then SIGKILL) on destruction.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Output to logPrefix + ".out" and ".err", each written anew.
    bool start(const std::vector<std::string>& argv, const std::string& logPrefix);
    // Output to the two files, added to what they hold when `append`.
    bool start(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile,
               bool append);
    // Waits until 127.0.0.1:port accepts a connection; false when the child
    // ended or the time ran out.
    bool waitListening(std::uint16_t port, int timeoutMs);
    // SIGTERM, then SIGKILL after `graceMs`. Returns the exit status (128 +
    // the signal for a child a signal ended), or -1 when it had to be killed.
    int stop(int graceMs = 20000);
    pid_t pid() const { return m_pid; }
    // False once the child has ended (it is then reaped).
    bool running();

private:
    pid_t m_pid = -1;
};

// Runs a program to its end; returns its exit status (-1 when it could not run).
int runProgram(const std::vector<std::string>& argv, const std::string& logFile = "");

}  // namespace kiv::test
