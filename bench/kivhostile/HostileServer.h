#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/TempDir.h"

namespace kiv::bench {

// A KivServer program on a scratch home of its own (demo company plus
// optional seeded users), started headless on free loopback ports with its
// address space capped, so that a server that runs away with memory ends
// instead of taking the machine. While it runs, a sampling thread keeps the
// highest VmHWM seen, so the peak is known even when the process dies.
//
// All methods belong to the thread that made the object.
class HostileServer {
  public:
    static constexpr std::uint64_t kAddressSpaceCap = 4000000000ULL;

    // `serverBinary` and `seedBinary`: the KivServer and kivseed programs;
    // the home is made under `workDir` and removed with the object.
    HostileServer(std::string serverBinary, std::string seedBinary, const std::string& workDir,
                  const std::string& name);
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    // Fills the home: the demo company, then `users` users named
    // <prefix>1 .. <prefix>N with passwords p1 .. pN. False with `error` set
    // when a step failed.
    bool prepare(int users, const std::string& prefix, std::string& error);

    // Writes config.ini (fresh ports, Addresses=127.0.0.1 and `extraConfig`
    // lines) and starts the server; waits until it accepts connections.
    // May be called again after the process ended (same home).
    bool start(const std::string& extraConfig, std::string& error);

    // SIGTERM, then SIGKILL after the grace time. Keeps the end state.
    void stop(int graceMs = 20000);
    void sendSignal(int signal);
    // SIGKILL and reap.
    void kill();

    // True while the process lives (reaps it when it has ended).
    bool running();
    // "running", or how it ended: "ended (exit 1)", "ended (signal 9)".
    std::string state();

    pid_t pid() const { return m_pid; }
    std::uint16_t port() const { return m_port; }
    const std::string& home() const { return m_home->path(); }

    // Highest VmHWM (KiB) seen since the last start, -1 when none was read.
    long peakKiB() const { return m_peakKiB.load(); }
    // CPU seconds the process has used, -1 when it has ended.
    double cpuSeconds() const;
    // Bytes of the SQLite database file with its write-ahead log.
    std::uint64_t databaseBytes() const;
    // Rows of the offline store for one receiver (letter case ignored), or
    // all rows when `receiver` is empty; -1 when the database cannot be read.
    long long storedRows(const std::string& receiver) const;

  private:
    // config.ini with fresh free ports, Addresses=127.0.0.1 and `extraConfig`.
    void writeConfig(const std::string& extraConfig);
    void sample();
    void stopSampler();
    // Takes the exit status when the child has ended; true when it has.
    bool reapLocked(bool wait);

    std::string m_serverBinary, m_seedBinary;
    std::unique_ptr<test::TempDir> m_home;
    std::uint16_t m_port = 0;

    std::mutex m_mutex;  // guards m_pid against the sampling thread
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_ended = false;  // the last started process has ended and m_status holds its status

    std::atomic<long> m_peakKiB{-1};
    std::atomic<bool> m_sampling{false};
    std::thread m_sampler;
};

}  // namespace kiv::bench
