#pragma once

#include <cstdint>
#include <string>

#include "ChildProcess.h"

namespace kiv::test {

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

// The KivServer program of this build.
std::string serverBinary();

}  // namespace kiv::test
