/*
 * Free functions that turn the local clock, the network interfaces and the resource limits, read
 * through POSIX calls, into the values and texts the server uses; none keeps state between calls.
 */
#include "server/core/SystemInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <ctime>

namespace kiv::server {

std::string nowText() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::vector<std::string> localIpv4Addresses() {
    std::vector<std::string> all, loopback;
    ifaddrs* list = nullptr;
    // When the interface list cannot be read, loopback is the answer, so callers always get at
    // least one address.
    if (getifaddrs(&list) != 0) return {"127.0.0.1"};
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
        // Shifting the host-order address right by 24 leaves its first octet, so any 127.x.x.x
        // counts as loopback.
        const bool isLoopback = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
        (isLoopback ? loopback : all).push_back(text);
    }
    freeifaddrs(list);
    return all.empty() ? (loopback.empty() ? std::vector<std::string>{"127.0.0.1"} : loopback) : all;
}

std::string addressListText(const std::vector<std::string>& addresses, std::size_t capacity) {
    std::string out;
    for (const std::string& a : addresses) {
        // The 2 is the CR LF: with capacity 50 and 12-byte addresses each line takes 14, three
        // lines (42) fit, a fourth would make 56 and ends the list there.
        if (out.size() + a.size() + 2 > capacity) break;
        out += a;
        out += "\r\n";
    }
    return out;
}

void raiseOpenFileLimit() {
    rlimit lim{};
    // Only a soft limit below the hard one is raised; a failing setrlimit is ignored.
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

std::string upperName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        // Only ASCII a to z change; bytes of other code pages pass through unchanged.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace kiv::server
