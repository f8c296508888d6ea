#include "ServerProcess.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "TestSupport.h"

namespace kiv::test {

namespace {

// Whether a socket of this machine listens on TCP `port`, read from
// /proc/net/tcp and tcp6 without connecting: a probe connection would be a
// session of the server that has not signed in until the server notices it
// is gone, and would race with the connections a test counts.
bool listeningOn(std::uint16_t port) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state;
            f >> slot >> local >> remote >> state;
            const auto colon = local.rfind(':');
            if (colon == std::string::npos || state != "0A") continue;
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) return true;
        }
    }
    return false;
}

}  // namespace

std::string serverBinary() { return buildDir() + "/server/KivServer"; }

ServerProcess::ServerProcess(const std::string& home, const std::string& extraConfig)
    : m_home(home), m_port(freeTcpPort()), m_ftpPort(freeTcpPort()), m_udpPort(freeTcpPort()) {
    writeFile(home + "/config.ini", "[Server Info]\n" + extraConfig + "tcpServer=" + std::to_string(m_port) +
                                        "\nftpServer=" + std::to_string(m_ftpPort) + "\nudpServer=" +
                                        std::to_string(m_udpPort) + "\nAddresses=127.0.0.1\n");
}

ServerProcess::~ServerProcess() { stop(); }

bool ServerProcess::start() {
    // Output is added to the logs, so that a restarted server's is kept too.
    if (!m_process.start({serverBinary(), "--headless", "--home", m_home}, m_home + "/stdout.log",
                         m_home + "/stderr.log", true))
        return false;
    for (int i = 0; i < 300; ++i) {
        if (listeningOn(m_port)) return true;
        if (!m_process.running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool ServerProcess::runningNow() { return m_process.running(); }

int ServerProcess::stop() { return m_process.stop(); }

std::string ServerProcess::output() const { return readFile(m_home + "/stdout.log"); }
std::string ServerProcess::errors() const { return readFile(m_home + "/stderr.log"); }

}  // namespace kiv::test
