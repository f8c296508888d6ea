#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Bytes.h"
#include "common/RecordReader.h"
#include "common/SessionRecords.h"
#include "ChildProcess.h"

namespace kiv::test {

// A minimal client of the protocol over a blocking loopback socket: sends
// bytes, reads records with a time-out, notices when the server closes.
class ProtocolClient {
public:
    // receiveBuffer: a small socket receive buffer, to make a slow reader.
    // localAddress: a loopback address of its own (127.0.0.2, ...) to connect from.
    explicit ProtocolClient(std::uint16_t port, int receiveBuffer = 0, const std::string& localAddress = "");
    int fd() const { return m_fd; }
    ~ProtocolClient();
    ProtocolClient(const ProtocolClient&) = delete;
    ProtocolClient& operator=(const ProtocolClient&) = delete;

    bool connected() const { return m_fd >= 0; }
    bool send(const common::Bytes& bytes);
    // The next record, or nullopt on time-out, close or protocol error.
    std::optional<common::RawRecord> read(int timeoutMs = 5000);
    // The next record of the given word, skipping others; nullopt on time-out.
    std::optional<common::RawRecord> readWord(const std::string& word, int timeoutMs = 5000);
    // Reads until the server closes the connection; true when it did within the time.
    bool waitClosed(int timeoutMs = 5000);
    // True when nothing arrives within the time.
    bool quiet(int timeoutMs = 300);
    void close();
    bool peerClosed() const { return m_peerClosed; }

    // Sends "login" (password encrypted) and returns the "suclog" if the
    // server accepts, else nullopt (the "faillog" is kept in lastFailLog).
    std::optional<common::SucLogRecord> signIn(const std::string& name, const std::string& password,
                                               std::uint8_t directoryFlag = 0);
    std::string lastFailLog;

private:
    int m_fd = -1;
    bool m_peerClosed = false;
    common::RecordReader m_reader{common::Side::Client};
    common::Bytes m_pending;
    std::vector<common::RawRecord> m_ready;
};

// The real KivServer program on a home folder of its own, on free TCP, FTP
// and UDP ports, announcing 127.0.0.1.
class ServerProcess {
public:
    // extraConfig: more "key=value" lines for the "Server Info" section.
    explicit ServerProcess(const std::string& home, const std::string& extraConfig = "");
    ~ServerProcess();

    // Starts the program and waits until it accepts connections.
    bool start();
    // SIGTERM, then waits; returns the exit status (-1 when it had to be killed).
    int stop();
    bool runningNow();

    std::uint16_t port() const { return m_port; }
    std::uint16_t ftpPort() const { return m_ftpPort; }
    std::uint16_t udpPort() const { return m_udpPort; }
    int pid() const { return m_process.pid(); }
    const std::string& home() const { return m_home; }
    std::string output() const;  // what it wrote to standard output
    std::string errors() const;

private:
    std::string m_home;
    std::uint16_t m_port, m_ftpPort, m_udpPort;
    ChildProcess m_process;
};

std::string serverBinary();

}  // namespace kiv::test
