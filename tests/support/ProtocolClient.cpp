/*
 * Drives the server's protocol from tests. ProtocolClient holds one loopback TCP connection and
 * sends encoded records. Incoming bytes go through m_reader into the m_ready queue, which read,
 * readWord, waitClosed, quiet and signIn all consume. ServerProcess writes a config.ini with three
 * fresh ports and launches the server with that home folder. It counts the server as up once the
 * TCP port appears as listening in /proc/net/tcp.
 */
#include "ProtocolClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/StringCipher.h"
#include "TestSupport.h"

namespace kiv::test {

namespace {

using Clock = std::chrono::steady_clock;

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
            // State 0A is LISTEN. The local port is hex: for example, 0100007F:1F90 gives 0x1F90 =
            // 8080. Both tables are read because a listener may appear in either.
            if (colon == std::string::npos || state != "0A") continue;
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) return true;
        }
    }
    return false;
}

}  // namespace

ProtocolClient::ProtocolClient(std::uint16_t port, int receiveBuffer, const std::string& localAddress)
    : m_fd(connectToLoopback(port, LoopbackOptions{receiveBuffer, localAddress})) {}

ProtocolClient::~ProtocolClient() { close(); }

void ProtocolClient::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool ProtocolClient::send(const common::Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<common::RawRecord> ProtocolClient::read(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Queued records are handed out before the socket is checked, so records received before
        // the peer closed are still returned.
        if (!m_ready.empty()) {
            common::RawRecord r = std::move(m_ready.front());
            m_ready.erase(m_ready.begin());
            return r;
        }
        if (m_fd < 0 || m_peerClosed) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{m_fd, POLLIN, 0};
        // A poll timeout or error loops back to the deadline check.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        std::uint8_t buf[65536];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) {
            m_peerClosed = true;
            continue;
        }
        // Each record the reader delivers is queued; a false return from feed is treated like the
        // peer closing.
        if (!m_reader.feed(common::ByteView(buf, static_cast<std::size_t>(n)),
                           [&](common::RawRecord&& r) { m_ready.push_back(std::move(r)); })) {
            m_peerClosed = true;
        }
    }
}

std::optional<common::RawRecord> ProtocolClient::readWord(const std::string& word, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        auto r = read(static_cast<int>(left));
        if (!r) return std::nullopt;
        // Records with other words are dropped, not queued again.
        if (r->word() == word) return r;
    }
}

bool ProtocolClient::waitClosed(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_peerClosed && Clock::now() < deadline) {
        // Clearing the queue makes each read reach the socket; it waits 50 ms per round until the
        // peer closes or time runs out.
        m_ready.clear();
        read(50);
    }
    return m_peerClosed;
}

// A record that does arrive within the timeout is consumed and lost.
bool ProtocolClient::quiet(int timeoutMs) { return !read(timeoutMs).has_value(); }

std::optional<common::SucLogRecord> ProtocolClient::signIn(const std::string& name, const std::string& password,
                                                           std::uint8_t directoryFlag) {
    static const common::StringCipher cipher;
    // A failed send shows up as the read below timing out or ending.
    send(common::LoginRecord{name, cipher.encrypt(password), directoryFlag}.encode());
    for (;;) {
        // Other records are skipped. Each read waits up to 10 s, so the total wait can be longer
        // while unrelated records keep arriving.
        auto r = read(10000);
        if (!r) return std::nullopt;
        if (r->word() == "suclog") return common::SucLogRecord::decode(r->bytes);
        if (r->word() == "faillog") {
            lastFailLog = common::FailLogRecord::decode(r->bytes)->reason;
            return std::nullopt;
        }
    }
}

std::string serverBinary() { return buildDir() + "/server/KivServer"; }

// freeTcpPort checks TCP and UDP alike, which lets it supply the UDP port as well.
ServerProcess::ServerProcess(const std::string& home, const std::string& extraConfig)
    : m_home(home), m_port(freeTcpPort()), m_ftpPort(freeTcpPort()), m_udpPort(freeTcpPort()) {
    // extraConfig goes right after the section header and before tcpServer=, so it must be empty
    // or end in a newline, such as "key=value\n".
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
    // 300 checks 20 ms apart give the server about 6 s to start listening; a child that has exited
    // fails at once.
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
