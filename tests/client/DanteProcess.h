/*
 * Runs a dante SOCKS server as a child process for the proxy tests. ensureProxyAccount prepares
 * the system account and password that dante's user-name method checks. Dante writes a config into
 * its own temporary directory, then forks and execs danted on a free loopback port. waitReady
 * polls until that port accepts a TCP connection, so callers must wait before using the proxy,
 * since construction alone does not mean dante is listening. The destructor ends the child with
 * SIGTERM and reaps it.
 */
#pragma once

// A real dante SOCKS server on a free loopback port, for the tests that go
// through a proxy.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ClientTestSupport.h"

namespace kiv::test {

// Credentials for dante's user-name method; ensureProxyAccount sets this password on the system
// account of that name.
inline const char* const kProxyUser = "kivsocks";
inline const char* const kProxyPassword = "kiv-socks-1";

// A system account for dante's user-name method (it checks system accounts).
inline bool ensureProxyAccount() {
    // Creates the account only when id -u fails, without a home directory and with no login shell,
    // then sets its password each time. useradd and chpasswd need root, and the exit status is
    // that of chpasswd.
    const std::string cmd = std::string("id -u ") + kProxyUser +
                            " >/dev/null 2>&1 || useradd -M -s /usr/sbin/nologin " + kProxyUser +
                            " >/dev/null 2>&1; echo '" + kProxyUser + ":" + kProxyPassword +
                            "' | chpasswd >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// dante on a free loopback port, with or without user-name authentication.
class Dante {
  public:
    // The port is chosen before the config is written, because the config names it.
    explicit Dante(bool withPassword) : m_port(freeTcpPort()) {
        const std::string conf = m_dir.file("danted.conf");
        test::writeFile(conf, "logoutput: " + m_dir.file("danted.log") +
                                  "\ninternal: 127.0.0.1 port = " + std::to_string(m_port) +
                                  "\nexternal: 127.0.0.1\n"
                                  "clientmethod: none\nsocksmethod: " +
                                  (withPassword ? "username" : "none") +
                                  "\nuser.privileged: root\nuser.unprivileged: nobody\n"
                                  "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                  "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 protocol: tcp }\n");
        // In the child, a failed exec ends with status 127 through _exit, so the parent's
        // destructors and atexit handlers never run there.
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execlp("danted", "danted", "-f", conf.c_str(), "-N", "1", "-p",
                     m_dir.file("danted.pid").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Dante() {
        // m_pid stays -1 when fork failed, so only a started child is signalled; waitpid reaps it
        // so it does not linger as a zombie.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Ready means a plain TCP connect to the port succeeds within 10000 ms; it does not exercise
    // the SOCKS exchange or authentication.
    bool waitReady() {
        return test::waitFor(
            [&] {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(m_port);
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
                ::close(fd);
                return ok;
            },
            10000);
    }
    quint16 port() const { return m_port; }

  private:
    test::TempDir m_dir;
    quint16 m_port;
    pid_t m_pid = -1;
};

}  // namespace kiv::test
