/*
 * Starts, watches and stops child processes for tests with posix_spawn: stdin always comes from
 * /dev/null, and stdout and stderr can be sent to files. ChildProcess keeps its child's pid in
 * m_pid. running() and stop() reap the child with waitpid and then set m_pid to -1, so an exited
 * child is never waited for twice. waitListening() checks a port until it accepts a connection,
 * the child exits or time runs out. runProgram() runs a command to the end and returns its exit
 * code.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Loopback.h"

extern char** environ;

namespace kiv::test {

namespace {

// An empty out or err path leaves that stream shared with the test process; append adds to an
// existing log instead of truncating it.
pid_t spawn(const std::vector<std::string>& argv, const std::string& out, const std::string& err, bool append = false) {
    const int mode = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (!out.empty()) posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), mode, 0644);
    if (!err.empty()) posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), mode, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a full path; the child gets the test's
    // own environment.
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

}  // namespace

bool ChildProcess::start(const std::vector<std::string>& argv, const std::string& logPrefix) {
    return start(argv, logPrefix + ".out", logPrefix + ".err", false);
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile,
                         bool append) {
    m_pid = spawn(argv, outFile, errFile, append);
    return m_pid > 0;
}

bool ChildProcess::running() {
    if (m_pid <= 0) return false;
    int status = 0;
    // With WNOHANG this returns the pid only once the child has exited, and that also reaps it.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

bool ChildProcess::waitListening(std::uint16_t port, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (canConnect(port)) return true;
        // Gives up early when the child has exited, so a server that failed to start does not use
        // up the whole timeout.
        if (!running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int ChildProcess::stop(int graceMs) {
    if (m_pid <= 0) return -1;
    ::kill(m_pid, SIGTERM);
    // Checks every 10 ms: a graceMs of 500 gives up to 50 checks before SIGKILL.
    for (int waited = 0; waited < graceMs; waited += 10) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            // A child killed by a signal gives 128 plus its number, so SIGTERM (15) gives 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    // -1 both when nothing was running and when the child had to be killed.
    return -1;
}

int runProgram(const std::vector<std::string>& argv, const std::string& logFile) {
    // stderr goes to logFile + ".err"; with an empty logFile both streams are shared with the test
    // process.
    const pid_t pid = spawn(argv, logFile, logFile.empty() ? "" : logFile + ".err");
    if (pid <= 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace kiv::test
