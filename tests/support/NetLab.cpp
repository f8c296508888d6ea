#include "NetLab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

namespace kiv::test {

namespace {

constexpr const char* kNamePrefix = "kivlab";
constexpr const char* kNetnsDir = "/run/netns";

// Interface names; each is unique only within its own namespace.
constexpr const char* kServerToA = "to-a";
constexpr const char* kServerToB = "to-b";
constexpr const char* kRouterOutside = "out";
constexpr const char* kRouterInside = "in";
constexpr const char* kClientLink = "eth0";

// What a router does: translate what leaves the outside link, forward only
// from inside to outside and the answers back, and take no new traffic from
// outside for itself. The last rule matters for hole punching: a datagram
// from the other side that arrives before this side's client sent anything
// would otherwise leave a connection-tracking entry for the router's own
// address and port, and the client's first datagram out on that port would
// then be given another port. Dropped before it is confirmed, it leaves none.
constexpr const char* kRouterRules = R"(table ip kivlab {
    chain input {
        type filter hook input priority filter; policy accept;
        iifname "out" ct state new drop
    }
    chain forward {
        type filter hook forward priority filter; policy drop;
        iifname "in" oifname "out" accept
        iifname "out" oifname "in" ct state established,related accept
    }
    chain postrouting {
        type nat hook postrouting priority srcnat; policy accept;
        oifname "out" masquerade
    }
}
)";

std::string findProgram(const std::string& name) {
    // The system folders too: a test's PATH may lack the sbin folders.
    const char* path = std::getenv("PATH");
    std::istringstream dirs(std::string(path ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

const std::string& ipProgram() {
    static const std::string path = findProgram("ip");
    return path;
}

std::string dotted(std::uint32_t address) {
    in_addr a{};
    a.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::uint32_t parseAddress(const std::string& text) {
    in_addr a{};
    return ::inet_pton(AF_INET, text.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0;
}

std::uint32_t mask(int prefixLength) {
    return prefixLength <= 0 ? 0 : prefixLength >= 32 ? 0xffffffffu : ~((1u << (32 - prefixLength)) - 1);
}

// Runs a program to its end with `input` on its standard input, collecting
// standard output and error; killed after timeoutMs.
NetLab::Outcome runCommand(const std::vector<std::string>& argv, const std::string& input, int timeoutMs) {
    NetLab::Outcome outcome;
    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return outcome;
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return outcome;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = argv.empty() ? EINVAL : posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        outcome.output = "cannot run " + (argv.empty() ? std::string() : argv[0]);
        return outcome;
    }
    // The inputs here are a few lines, far below a pipe's buffer.
    if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0)
        outcome.output = "cannot write the input\n";
    ::close(in[1]);

    // Reads until the program ends; then takes what is left without waiting,
    // since a process it left running may hold the pipe open.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    int status = 0;
    bool ended = false;
    while (!ended) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n > 0) outcome.output.append(buffer, static_cast<std::size_t>(n));
        }
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
        } else if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ::close(out[0]);
            outcome.output += "\n(ran out of time)";
            return outcome;
        }
    }
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        outcome.output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

NetLab::Outcome runIp(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv{ipProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, input, 10000);
}

// Runs `work` on a thread of its own that has entered the named network
// namespace; this process's other threads stay where they are. False when
// the namespace could not be entered.
bool inNamespace(const std::string& name, const std::function<void()>& work) {
    bool entered = false;
    std::thread worker([&] {
        const int fd = ::open((std::string(kNetnsDir) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        entered = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        if (entered) work();
    });
    worker.join();
    return entered;
}

// Kills whatever still runs inside a namespace and removes it; its links go
// with it.
void removeNamespace(const std::string& name) {
    std::istringstream pids(runIp({"netns", "pids", name}).output);
    for (long pid; pids >> pid;)
        if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    runIp({"netns", "del", name});
}

// Removes the namespaces of labs whose process has ended.
void removeLeftovers() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(kNetnsDir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kNamePrefix, 0) != 0) continue;
        const std::string rest = name.substr(std::string(kNamePrefix).size());
        char* after = nullptr;
        const long pid = std::strtol(rest.c_str(), &after, 10);
        if (pid <= 0 || after == rest.c_str() || *after != '-' || pid == ::getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        removeNamespace(name);
    }
}

// The IPv4 networks of the machine's own interfaces, as (address, mask).
std::vector<std::pair<std::uint32_t, std::uint32_t>> machineNetworks() {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> networks;
    std::istringstream lines(runIp({"-4", "-o", "addr", "show"}).output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            if (word != "inet" || !(words >> word)) continue;
            const auto slash = word.find('/');
            const std::uint32_t address = parseAddress(word.substr(0, slash));
            const int length = slash == std::string::npos ? 32 : std::atoi(word.c_str() + slash + 1);
            networks.emplace_back(address, mask(length));
        }
    }
    return networks;
}

bool clashes(std::uint32_t network24, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& machine) {
    for (const auto& [address, netmask] : machine) {
        const std::uint32_t common = netmask & mask(24);  // the shorter of the two prefixes
        if ((address & common) == (network24 & common)) return true;
    }
    return false;
}

std::uint32_t net24(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return (a << 24) | (b << 16) | (c << 8);
}

// The first pair of /24 networks of which neither clashes.
std::optional<std::array<std::uint32_t, 2>> firstFree(
    const std::vector<std::array<std::uint32_t, 2>>& candidates,
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& machine) {
    for (const auto& pair : candidates)
        if (!clashes(pair[0], machine) && !clashes(pair[1], machine)) return pair;
    return std::nullopt;
}

int sideIndex(NetLab::Side side) {
    return side == NetLab::Side::A ? 0 : 1;
}

}  // namespace

bool NetLab::available(std::string* why) {
    std::string missing;
    if (::geteuid() != 0) missing += "not running as root (network namespaces need it); ";
    if (ipProgram().empty()) missing += "`ip` (iproute2) not found; ";
    if (findProgram("nft").empty()) missing += "`nft` (nftables) not found; ";
    if (why) *why = missing;
    return missing.empty();
}

NetLab::NetLab() {
    static std::atomic<int> labs{0};
    m_prefix = std::string(kNamePrefix) + std::to_string(::getpid()) + "-" + std::to_string(labs++) + "-";
}

NetLab::~NetLab() {
    down();
}

std::string NetLab::nsName(Host host) const {
    switch (host) {
        case Host::Server:
            return m_prefix + "s";
        case Host::RouterA:
            return m_prefix + "ra";
        case Host::RouterB:
            return m_prefix + "rb";
        case Host::ClientA:
            return m_prefix + "a";
        case Host::ClientB:
            return m_prefix + "b";
    }
    return {};
}

std::string NetLab::serverAddress(Side side) const {
    return dotted(m_transit[sideIndex(side)] + 1);
}
std::string NetLab::translatedAddress(Side side) const {
    return dotted(m_transit[sideIndex(side)] + 2);
}
std::string NetLab::clientAddress(Side side) const {
    return dotted(m_inside[sideIndex(side)] + 10);
}
std::string NetLab::gatewayAddress(Side side) const {
    return dotted(m_inside[sideIndex(side)] + 1);
}

bool NetLab::up(std::string* error) {
    std::string why;
    if (!available(&why)) {
        if (error) *error = why;
        return false;
    }
    removeLeftovers();

    // 10.77.10/24 and 10.77.20/24 between server and routers, 192.168.77/24
    // and 192.168.78/24 inside, unless the machine uses one of them; then the
    // next free pair. The namespaces do not see the machine's networks, but
    // test output stays unambiguous.
    const auto machine = machineNetworks();
    std::vector<std::array<std::uint32_t, 2>> transitCandidates;
    std::vector<std::array<std::uint32_t, 2>> insideCandidates;
    for (std::uint32_t n = 77; n < 255; ++n)
        transitCandidates.push_back({net24(10, n, 10), net24(10, n, 20)});
    for (std::uint32_t n = 77; n < 254; n += 2)
        insideCandidates.push_back({net24(192, 168, n), net24(192, 168, n + 1)});
    for (std::uint32_t n = 16; n < 32; ++n)
        insideCandidates.push_back({net24(172, n, 77), net24(172, n, 78)});
    const auto transit = firstFree(transitCandidates, machine);
    const auto inside = firstFree(insideCandidates, machine);
    if (!transit || !inside) {
        if (error) *error = "every candidate subnet is in use on this machine";
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        m_transit[i] = (*transit)[i];
        m_inside[i] = (*inside)[i];
    }

    const std::string s = nsName(Host::Server);
    const std::string ra = nsName(Host::RouterA);
    const std::string rb = nsName(Host::RouterB);
    const std::string a = nsName(Host::ClientA);
    const std::string b = nsName(Host::ClientB);
    const auto cidr = [](const std::string& address) { return address + "/24"; };

    std::vector<std::vector<std::string>> steps;
    for (const std::string& ns : {s, ra, rb, a, b}) {
        steps.push_back({"netns", "add", ns});
        steps.push_back({"-n", ns, "link", "set", "lo", "up"});
    }
    // Each pair is made inside the namespaces it joins: no end ever exists in
    // the machine's own namespace, where names could collide.
    steps.push_back(
        {"-n", s, "link", "add", kServerToA, "type", "veth", "peer", "name", kRouterOutside, "netns", ra});
    steps.push_back(
        {"-n", s, "link", "add", kServerToB, "type", "veth", "peer", "name", kRouterOutside, "netns", rb});
    steps.push_back(
        {"-n", ra, "link", "add", kRouterInside, "type", "veth", "peer", "name", kClientLink, "netns", a});
    steps.push_back(
        {"-n", rb, "link", "add", kRouterInside, "type", "veth", "peer", "name", kClientLink, "netns", b});
    const struct {
        std::string ns;
        const char* link;
        std::string address;
    } links[] = {
        {s, kServerToA, serverAddress(Side::A)},          {s, kServerToB, serverAddress(Side::B)},
        {ra, kRouterOutside, translatedAddress(Side::A)}, {ra, kRouterInside, gatewayAddress(Side::A)},
        {rb, kRouterOutside, translatedAddress(Side::B)}, {rb, kRouterInside, gatewayAddress(Side::B)},
        {a, kClientLink, clientAddress(Side::A)},         {b, kClientLink, clientAddress(Side::B)},
    };
    for (const auto& l : links) {
        steps.push_back({"-n", l.ns, "addr", "add", cidr(l.address), "dev", l.link});
        steps.push_back({"-n", l.ns, "link", "set", l.link, "up"});
    }
    // The server knows only its two links: no route to either inside network.
    steps.push_back({"-n", ra, "route", "add", "default", "via", serverAddress(Side::A)});
    steps.push_back({"-n", rb, "route", "add", "default", "via", serverAddress(Side::B)});
    steps.push_back({"-n", a, "route", "add", "default", "via", gatewayAddress(Side::A)});
    steps.push_back({"-n", b, "route", "add", "default", "via", gatewayAddress(Side::B)});

    m_made = true;
    const auto fail = [&](const std::vector<std::string>& step, const std::string& output) {
        if (error) {
            *error = "ip";
            for (const std::string& word : step) *error += " " + word;
            *error += ": " + output;
        }
        down();
        return false;
    };
    for (const auto& step : steps) {
        const Outcome done = runIp(step);
        if (done.exitCode != 0) return fail(step, done.output);
    }
    for (const std::string& ns : {s, ra, rb}) {
        bool written = false;
        const bool entered = inNamespace(ns, [&] {
            std::ofstream forwarding("/proc/sys/net/ipv4/ip_forward");
            written = static_cast<bool>(forwarding << "1\n");
        });
        if (!entered || !written) return fail({"(write net.ipv4.ip_forward=1 in)", ns}, "failed");
    }
    for (const std::string& ns : {ra, rb}) {
        const std::vector<std::string> step{"netns", "exec", ns, "nft", "-f", "-"};
        const Outcome done = runIp(step, kRouterRules);
        if (done.exitCode != 0) return fail(step, done.output);
    }
    return true;
}

void NetLab::down() {
    for (auto& process : m_processes) process->stop(3000);
    m_processes.clear();
    if (!m_made) return;
    m_made = false;
    for (Host host : {Host::ClientA, Host::ClientB, Host::RouterA, Host::RouterB, Host::Server})
        removeNamespace(nsName(host));
}

ChildProcess& NetLab::start(Host host, const std::vector<std::string>& argv, const std::string& logPrefix,
                            const std::vector<std::string>& env) {
    std::vector<std::string> command{ipProgram(), "netns", "exec", nsName(host)};
    if (!env.empty()) {
        command.push_back("env");
        command.insert(command.end(), env.begin(), env.end());
    }
    command.insert(command.end(), argv.begin(), argv.end());
    m_processes.push_back(std::make_unique<ChildProcess>());
    m_processes.back()->start(command, logPrefix);
    return *m_processes.back();
}

NetLab::Outcome NetLab::run(Host host, const std::vector<std::string>& argv, int timeoutMs) const {
    std::vector<std::string> command{ipProgram(), "netns", "exec", nsName(host)};
    command.insert(command.end(), argv.begin(), argv.end());
    return runCommand(command, "", timeoutMs);
}

int NetLab::openSocket(Host host, int type) const {
    int fd = -1;
    inNamespace(nsName(host), [&] { fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0); });
    return fd;
}

bool NetLab::canConnect(Host from, const std::string& address, std::uint16_t port) const {
    const int fd = openSocket(from, SOCK_STREAM);
    if (fd < 0) return false;
    // A connection that goes unanswered gives up after a second, not minutes.
    const timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    const bool ok = ::inet_pton(AF_INET, address.c_str(), &to.sin_addr) == 1 &&
                    ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    ::close(fd);
    return ok;
}

}  // namespace kiv::test
