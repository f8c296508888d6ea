// baseline_relay: the least a relay can do on this machine, as the yardstick
// for the server's relay figures. One thread, epoll, no database, no checks,
// no sessions: a "login" record names its connection (answered by a 16-byte
// "alive" header), and every "chat" record is forwarded byte for byte to the
// connection named by its receiver field. Records read in one pass are
// gathered per receiver and written with one send each.
//
//   baseline_relay --port PORT     (listens on 127.0.0.1 only)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::size_t kHeader = 16;
constexpr std::size_t kChatBody = 161;      // fixed body of "chat"
constexpr std::size_t kChatTextLength = 158; // uint16 text length inside the body
constexpr std::size_t kChatReceiver = 42;    // CText[21] receiver name inside the body
constexpr std::size_t kLoginBody = 43;       // fixed body of "login"; CText[21] name at 0

struct Connection {
    int fd = -1;
    std::vector<std::uint8_t> in;   // bytes of an unfinished record
    std::vector<std::uint8_t> out;  // bytes not yet taken by the socket
    bool dirty = false;             // has output gathered in this pass
    bool wantWrite = false;         // EPOLLOUT armed
};

std::unordered_map<int, Connection> connections;
std::unordered_map<std::string, int> byName;
std::vector<int> dirty;
int epfd = -1;

std::string ctext(const std::uint8_t* p, std::size_t width) {
    std::size_t n = 0;
    while (n < width && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

bool wordIs(const std::uint8_t* header, const char* word) {
    const std::size_t len = std::strlen(word);
    return header[0] == len && std::memcmp(header + 1, word, len) == 0;
}

void closeConnection(int fd) {
    auto it = connections.find(fd);
    if (it == connections.end()) return;
    for (auto n = byName.begin(); n != byName.end();) n = n->second == fd ? byName.erase(n) : std::next(n);
    ::epoll_ctl(epfd, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    connections.erase(it);
}

void queue(int fd, const std::uint8_t* data, std::size_t size) {
    auto it = connections.find(fd);
    if (it == connections.end()) return;
    Connection& c = it->second;
    c.out.insert(c.out.end(), data, data + size);
    if (!c.dirty) {
        c.dirty = true;
        dirty.push_back(fd);
    }
}

void flush(Connection& c) {
    while (!c.out.empty()) {
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            c.out.clear();
            return;
        }
        c.out.erase(c.out.begin(), c.out.begin() + n);
    }
    const bool want = !c.out.empty();
    if (want != c.wantWrite) {
        epoll_event ev{};
        ev.events = want ? (EPOLLIN | EPOLLOUT) : static_cast<std::uint32_t>(EPOLLIN);
        ev.data.fd = c.fd;
        ::epoll_ctl(epfd, EPOLL_CTL_MOD, c.fd, &ev);
        c.wantWrite = want;
    }
}

// Handles the complete records at the front of `data`; returns the bytes used,
// or -1 for a record this relay does not know.
long handle(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t pos = 0;
    while (size - pos >= kHeader) {
        const std::uint8_t* h = data + pos;
        if (wordIs(h, "chat")) {
            if (size - pos < kHeader + kChatBody) break;
            const std::uint8_t* body = h + kHeader;
            const std::size_t total =
                kHeader + kChatBody + (body[kChatTextLength] | (body[kChatTextLength + 1] << 8));
            if (size - pos < total) break;
            const auto to = byName.find(ctext(body + kChatReceiver, 21));
            if (to != byName.end()) queue(to->second, h, total);
            pos += total;
        } else if (wordIs(h, "login")) {
            if (size - pos < kHeader + kLoginBody) break;
            byName[ctext(h + kHeader, 21)] = fd;
            static const std::uint8_t alive[kHeader] = {5, 'a', 'l', 'i', 'v', 'e'};
            queue(fd, alive, kHeader);
            pos += kHeader + kLoginBody;
        } else {
            return -1;
        }
    }
    return static_cast<long>(pos);
}

void onReadable(int fd) {
    static std::uint8_t buffer[256 * 1024];
    for (;;) {
        auto it = connections.find(fd);
        if (it == connections.end()) return;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            closeConnection(fd);
            return;
        }
        if (n < 0) return;
        Connection& c = it->second;
        long used;
        if (c.in.empty()) {
            used = handle(fd, buffer, static_cast<std::size_t>(n));
            if (used >= 0) c.in.assign(buffer + used, buffer + n);
        } else {
            c.in.insert(c.in.end(), buffer, buffer + n);
            used = handle(fd, c.in.data(), c.in.size());
            if (used >= 0) c.in.erase(c.in.begin(), c.in.begin() + used);
        }
        if (used < 0) {
            closeConnection(fd);
            return;
        }
        if (static_cast<std::size_t>(n) < sizeof buffer) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--port") port = std::atoi(argv[i + 1]);
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "usage: baseline_relay --port PORT\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, SOMAXCONN) != 0) {
        std::perror("baseline_relay: listen");
        return 1;
    }
    epfd = ::epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener;
    ::epoll_ctl(epfd, EPOLL_CTL_ADD, listener, &ev);
    std::vector<epoll_event> events(1024);
    for (;;) {
        const int n = ::epoll_wait(epfd, events.data(), static_cast<int>(events.size()), -1);
        if (n < 0 && errno != EINTR) return 1;
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listener) {
                for (;;) {
                    const int c = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
                    if (c < 0) break;
                    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    epoll_event cev{};
                    cev.events = EPOLLIN;
                    cev.data.fd = c;
                    ::epoll_ctl(epfd, EPOLL_CTL_ADD, c, &cev);
                    connections[c].fd = c;
                }
                continue;
            }
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) onReadable(fd);
            if (events[i].events & EPOLLOUT) {
                auto it = connections.find(fd);
                if (it != connections.end()) flush(it->second);
            }
        }
        // One send per receiver for everything gathered in this pass.
        for (int fd : dirty) {
            auto it = connections.find(fd);
            if (it == connections.end()) continue;
            it->second.dirty = false;
            flush(it->second);
        }
        dirty.clear();
    }
}
