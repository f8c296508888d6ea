#pragma once

// Helpers of the file relay tests: running real FTP clients, random files,
// a raw FTP control connection, and a server with its FTP and UDP ports.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ServerFixture.h"

namespace kiv::test {


inline const std::string kGuid = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";

struct Run {
    int status;
    std::string output;
};

inline Run run(const std::string& command) {
    Run r{-1, {}};
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    while (fgets(buf, sizeof buf, p)) r.output += buf;
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline void writeRandom(const std::string& path, std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::ofstream out(path, std::ios::binary);
    std::vector<char> buf(64 * 1024);
    while (size > 0) {
        const std::size_t n = std::min(size, buf.size());
        for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<char>(rng());
        out.write(buf.data(), static_cast<std::streamsize>(n));
        size -= n;
    }
}

// A line-by-line FTP control connection, for the exact replies.
class FtpControl {
public:
    explicit FtpControl(std::uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~FtpControl() { ::close(m_fd); }
    // The next reply line (multi-line replies: the last line).
    std::string reply(int timeoutMs = 5000) {
        for (;;) {
            const auto nl = m_buf.find("\r\n");
            if (nl != std::string::npos) {
                std::string line = m_buf.substr(0, nl);
                m_buf.erase(0, nl + 2);
                if (line.size() >= 4 && line[3] == '-') continue;   // first line of a multi-line reply
                if (line.size() < 4 || !isdigit(static_cast<unsigned char>(line[0]))) continue;  // its body
                return line;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) return "";
            char b[4096];
            const ssize_t n = ::recv(m_fd, b, sizeof b, 0);
            if (n <= 0) return "";
            m_buf.append(b, static_cast<std::size_t>(n));
        }
    }
    std::string command(const std::string& c) {
        const std::string line = c + "\r\n";
        ::send(m_fd, line.data(), line.size(), MSG_NOSIGNAL);
        return reply();
    }
    // USER and PASS; the reply to PASS.
    std::string signIn(const std::string& user, const std::string& password) {
        command("USER " + user);
        return command("PASS " + password);
    }
    // EPSV; the data port, or -1.
    int passivePort() {
        const std::string r = command("EPSV");
        const auto at = r.find("|||");
        return r.substr(0, 3) == "229" && at != std::string::npos ? std::stoi(r.substr(at + 3)) : -1;
    }
    // True when the server closed the connection within the time.
    bool closedByServer(int timeoutMs = 5000) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char b[256];
        return ::recv(m_fd, b, sizeof b, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

private:
    int m_fd;
    std::string m_buf;
};

// A TCP connection to a loopback port; -1 when refused. A small receive
// buffer (bytes) makes a reader that stalls a download quickly.
inline int connectLoopback(int port, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// CPU time (user + system) a process has used so far, in seconds.
inline double cpuSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // after the program's name
    std::string f;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i >= 14) ticks += std::stol(f);  // utime, stime
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

class FileRelayTest : public kiv::test::ServerFixture {
protected:
    void startWith(const std::string& extra = "") {
        startServer(extra);
        m_ftpPort = m_server->ftpPort();
        m_udpPort = m_server->udpPort();
    }
    std::string url(const std::string& user, const std::string& name) const {
        return "'ftp://" + user + "@127.0.0.1:" + std::to_string(m_ftpPort) + "/" + name + "'";
    }
    std::string relay(const std::string& name) const { return m_home.path() + "/Files/" + name; }
    // The names in the relay folder, owner records left out, sorted.
    std::vector<std::string> relayNames() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(m_home.path() + "/Files", ec)) {
            const std::string n = e.path().filename().string();
            if (n.find(".owner-") == std::string::npos) names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::uint16_t m_ftpPort = 0, m_udpPort = 0;
    kiv::test::TempDir m_work;
};

}  // namespace kiv::test
