/*
 * Process and system helpers for the benchmarks: a scratch folder removed with its object,
 * free-port probing on loopback, a posix_spawn wrapper with stdin from /dev/null and output to
 * files, a ChildProcess that starts, polls and stops one program, and readers of /proc for CPU
 * time and memory figures. nowNs() uses the monotonic clock, so deadlines built on it do not move
 * with wall-clock changes.
 */
#include "bench/kivload/Procs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Lets spawned programs inherit this process's environment.
extern char** environ;

namespace kiv::bench {

ScratchDir::ScratchDir(const std::string& parent, const std::string& prefix) {
    std::filesystem::create_directories(parent);
    // mkdtemp replaces the trailing XXXXXX in place with a unique suffix and creates the folder
    // with mode 0700.
    std::string tmpl = (std::filesystem::path(parent) / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a folder under " + parent);
    m_path = tmpl;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Errors are ignored so the destructor never throws.
    std::filesystem::remove_all(m_path, ec);
}

std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

namespace {

pid_t spawn(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // An empty path leaves that descriptor inherited from this process.
    if (!out.empty()) posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!err.empty()) posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so args[0] must be a path to the program.
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

}  // namespace

bool canConnect(std::uint16_t port) {
    // SOCK_CLOEXEC keeps the probe socket out of children spawned meanwhile.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::string& logPrefix) {
    m_pid = spawn(argv, logPrefix + ".out", logPrefix + ".err");
    return m_pid > 0;
}

bool ChildProcess::running() {
    if (m_pid <= 0) return false;
    int status = 0;
    // Once reaped, m_pid is cleared so later calls report not running and never wait on a reused
    // pid.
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
        // A child that already exited ends the wait early.
        if (!running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int ChildProcess::stop(int graceMs) {
    if (m_pid <= 0) return -1;
    ::kill(m_pid, SIGTERM);
    // Polls every 10 ms, so graceMs 20000 gives about 2000 checks before SIGKILL.
    for (int waited = 0; waited < graceMs; waited += 10) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            // Exit code, or 128 plus the signal number; SIGKILL gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    // -1 when the grace ran out and the child had to be killed.
    return -1;
}

int runProgram(const std::vector<std::string>& argv, const std::string& logFile) {
    // stderr goes beside the log: "seed.log" also gets "seed.log.err".
    const pid_t pid = spawn(argv, logFile, logFile.empty() ? "" : logFile + ".err");
    if (pid <= 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // Same encoding as stop(): the exit code, or 128 plus the signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    // Fields after the command name, which is in parentheses and may hold spaces.
    const auto close = line.rfind(')');
    // The last ')' is searched, since the command name itself may contain ')'.
    if (close == std::string::npos) return -1;
    // close + 2 skips ")" and the space, so the first field read is field 3.
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // utime is field 14 and stime field 15, in clock ticks; dividing by _SC_CLK_TCK gives seconds,
    // e.g. 250 ticks at 100 per second give 2.5.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long residentKiB(pid_t pid) { return statusKiB(pid, "VmRSS:"); }

long statusKiB(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    // Each status line starts with a key such as "VmHWM:" and its value in kB; lines with other
    // keys are skipped whole.
    while (in >> key) {
        if (key == field) {
            long kib = -1;
            in >> kib;
            return kib;
        }
        std::string rest;
        std::getline(in, rest);
    }
    // -1 when the file cannot be opened, as once the process is gone, or the field is absent.
    return -1;
}

std::int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // E.g. 2 s and 5 ns give 2,000,000,005.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string programFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // "." when /proc/self/exe cannot be read.
    return ec ? std::string(".") : exe.parent_path().string();
}

}  // namespace kiv::bench
