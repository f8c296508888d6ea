/*
 * Runs one server process for a benchmark on a scratch home. prepare() runs the server's seed mode
 * and then the separate seeding program against that home; start() writes a fresh config, forks
 * the server with a capped address space and polls until its TCP port accepts. A thread started by
 * start() reads the process's VmHWM every 50 ms into m_peakKiB, and each reap reads it once more,
 * so the peak is kept after the process dies. m_mutex ties the sampler to m_pid, m_ended and
 * m_status; stop() and kill() reap the process and join the sampler. The database helpers read the
 * server's SQLite file straight from the home.
 */
#include "bench/kivhostile/HostileServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Loopback.h"
#include "tests/support/ProcessFigures.h"

namespace kiv::bench {

namespace {

// SQLite file name inside the home, read by databaseBytes() and storedRows().
constexpr const char* kDatabaseFile = "kivserver.db";

// VmHWM of a process in KiB, -1 when it cannot be read (the process ended).
long highWaterKiB(pid_t pid) { return test::statusKiB(pid, "VmHWM:"); }

}  // namespace

// The scratch home lives as long as the object; its folder name joins "kivhostile-" with `name`,
// e.g. "kivhostile-row3".
HostileServer::HostileServer(std::string serverBinary, std::string seedBinary, const std::string& workDir,
                             const std::string& name)
    : m_serverBinary(std::move(serverBinary)),
      m_seedBinary(std::move(seedBinary)),
      m_home(std::make_unique<test::TempDir>(workDir, "kivhostile-" + name)) {}

HostileServer::~HostileServer() {
    // Ends the process with a 5 s grace, reaps it and joins the sampler before the members go,
    // since destroying a joinable std::thread terminates the program.
    stop(5000);
}

void HostileServer::writeConfig(const std::string& extraConfig) {
    // Every call picks new free ports, so a restart cannot collide with a port an earlier process
    // may still hold.
    m_port = test::freeTcpPort();
    std::ofstream(home() + "/config.ini")
        << "[Server Info]\ntcpServer=" << m_port << "\nftpServer=" << test::freeTcpPort()
        << "\nudpServer=" << test::freeTcpPort() << "\nAddresses=127.0.0.1\n"
        << extraConfig;
}

bool HostileServer::prepare(int users, const std::string& prefix, std::string& error) {
    writeConfig("");  // so that nothing of the seeding step listens on the default ports
    const std::string log = home() + "/seed.log";
    // A nonzero exit from the seed run ends preparation, so users are only seeded once the demo
    // data exists.
    if (test::runProgram({m_serverBinary, "--seed-demo", "--home", home()}, log) != 0) {
        error = "KivServer --seed-demo failed (see " + log + ")";
        return false;
    }
    // With users at 0 or below the seeding program is not run at all.
    if (users > 0 &&
        test::runProgram({m_seedBinary, "--home", home(), "--users", std::to_string(users), "--prefix", prefix},
                   home() + "/kivseed.log") != 0) {
        error = "kivseed failed (see " + home() + "/kivseed.log)";
        return false;
    }
    return true;
}

bool HostileServer::start(const std::string& extraConfig, std::string& error) {
    // Ends any earlier process first, so m_pid, m_status and the sampler are free for the new one;
    // on an object that never started this does nothing.
    stop(5000);
    writeConfig(extraConfig);
    // Everything the child needs is made before fork: after it, only calls
    // that are safe in a child of a threaded process.
    const std::string out = home() + "/server.out", err = home() + "/server.err", homeDir = home();
    // argv points into m_serverBinary and homeDir, which outlive the fork in the parent; the child
    // works on its own copy of memory.
    std::vector<char*> argv{const_cast<char*>(m_serverBinary.c_str()), const_cast<char*>("--headless"),
                            const_cast<char*>("--home"), const_cast<char*>(homeDir.c_str()), nullptr};
    // Soft and hard limits are both 4,000,000,000 bytes, so the server cannot raise its own limit
    // again.
    const rlimit cap{kAddressSpaceCap, kAddressSpaceCap};
    // Reset before the fork so peakKiB() covers only this start.
    m_peakKiB = -1;
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = "fork failed";
        return false;
    }
    // In the child only raw system calls run: the limit, stdin from /dev/null, stdout and stderr
    // to the log files, then execv; if execv returns, _exit(127) skips the parent's destructors,
    // and state() later shows "ended (exit 127)".
    if (pid == 0) {
        ::setrlimit(RLIMIT_AS, &cap);
        const int in = ::open("/dev/null", O_RDONLY);
        // O_APPEND keeps the output of each start in the same files, since a restart reuses the
        // home.
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    {
        // The pid is published under the lock before the sampler starts, so its first read sees
        // this process.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pid = pid;
        m_ended = false;
        m_status = 0;
    }
    // Set before the thread starts; otherwise its loop could exit at once.
    m_sampling = true;
    m_sampler = std::thread([this] { sample(); });
    // 60 s in nanoseconds: 60 × 1,000,000,000.
    const std::int64_t deadline = test::nowNs() + 60LL * 1000000000;
    while (test::nowNs() < deadline) {
        if (test::canConnect(m_port)) return true;
        // running() reaps a process that already died, so a crash at start ends the wait at once
        // with its exit or signal in `error` instead of after 60 s.
        if (!running()) {
            error = "KivServer " + state() + " at start (see " + err + ")";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error = "KivServer did not accept connections within 60 s (see " + err + ")";
    return false;
}

void HostileServer::sample() {
    // Runs until stopSampler() clears the flag, which the loop sees at most one 50 ms sleep later.
    while (m_sampling) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // After a reap the pid may be reused by another process, so reading stops once m_ended
            // is set.
            if (m_pid > 0 && !m_ended) {
                const long kib = highWaterKiB(m_pid);
                // Both writers of m_peakKiB hold m_mutex, so this compare and store cannot
                // interleave with reapLocked().
                if (kib > m_peakKiB) m_peakKiB = kib;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void HostileServer::stopSampler() {
    m_sampling = false;
    if (m_sampler.joinable()) m_sampler.join();
}

bool HostileServer::reapLocked(bool wait) {
    // Never started or already reaped: reported as ended.
    if (m_pid <= 0 || m_ended) return true;
    // The peak of a process about to be reaped is read while it can still be.
    const long kib = highWaterKiB(m_pid);
    if (kib > m_peakKiB) m_peakKiB = kib;
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child lives, giving false; with wait true it blocks
    // until the child exits.
    if (::waitpid(m_pid, &status, wait ? 0 : WNOHANG) != m_pid) return false;
    m_status = status;
    m_ended = true;
    return true;
}

bool HostileServer::running() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !reapLocked(false);
}

std::string HostileServer::state() {
    // running() takes and releases m_mutex itself, so it is called before this method locks;
    // std::mutex cannot be locked twice by one thread.
    if (running()) return "running";
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pid <= 0) return "not started";
    // E.g. after kill() the status holds SIGKILL and this gives "ended (signal 9)".
    if (WIFSIGNALED(m_status)) return "ended (signal " + std::to_string(WTERMSIG(m_status)) + ")";
    return "ended (exit " + std::to_string(WEXITSTATUS(m_status)) + ")";
}

void HostileServer::sendSignal(int signal) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Checking m_ended under the lock keeps the signal from reaching a reaped pid the system may
    // have reused.
    if (m_pid > 0 && !m_ended) ::kill(m_pid, signal);
}

void HostileServer::kill() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            // SIGKILL cannot be caught, so the blocking wait returns once the process is gone.
            reapLocked(true);
        }
    }
    // Joined outside the lock: the sampler takes m_mutex each pass, so joining while holding it
    // could deadlock.
    stopSampler();
}

void HostileServer::stop(int graceMs) {
    sendSignal(SIGCONT);  // a stopped process cannot take SIGTERM
    sendSignal(SIGTERM);
    // Polls every 10 ms up to graceMs; when the process ended in time, kill() sends nothing and
    // only joins the sampler.
    const std::int64_t deadline = test::nowNs() + std::int64_t{graceMs} * 1000000;
    while (running() && test::nowNs() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill();
}

double HostileServer::cpuSeconds() const {
    // After a reap /proc no longer describes this process, so -1 stands for ended.
    if (m_pid <= 0 || m_ended) return -1;
    return test::cpuSeconds(m_pid);
}

std::uint64_t HostileServer::databaseBytes() const {
    std::uint64_t total = 0;
    // In WAL mode recent writes sit in the "-wal" file; a file that is missing is skipped through
    // the error code.
    for (const char* suffix : {"", "-wal"}) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(home() + "/" + kDatabaseFile + suffix, ec);
        if (!ec) total += size;
    }
    return total;
}

long long HostileServer::storedRows(const std::string& receiver) const {
    // A new connection name for each call, since Qt keeps connections by name and adding an
    // existing name replaces that connection.
    static int serial = 0;
    const QString name = QString("kivhostile-count-%1").arg(++serial);
    long long rows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(QString::fromStdString(home() + "/" + kDatabaseFile));
        // Waits up to 60 s on a lock held by the running server instead of failing at once.
        db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=60000");
        if (db.open()) {
            QSqlQuery query(db);
            if (receiver.empty()) {
                query.prepare("SELECT COUNT(*) FROM T_UNDELIVEMSG");
            } else {
                // UPPER on both sides makes the match ignore case, e.g. "Alice" counts rows stored
                // for "ALICE".
                query.prepare("SELECT COUNT(*) FROM T_UNDELIVEMSG WHERE UPPER(RECEIVERID) = UPPER(?)");
                query.addBindValue(QString::fromStdString(receiver));
            }
            // rows stays -1 when open, exec or reading the first row fails.
            if (query.exec() && query.next()) rows = query.value(0).toLongLong();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

}  // namespace kiv::bench
