#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace kiv::test {

// A small network of its own for tests of address translation, built from
// network namespaces and veth links, with nothing attached to the machine's
// own namespace:
//
//   client A 192.168.77.10 -- router A -- 10.77.10.0/24 --+
//            (inside .1)      (outside .2, masquerade)     server (.1 on both)
//   client B 192.168.78.10 -- router B -- 10.77.20.0/24 --+
//
// Each router translates what leaves its outside link (port-preserving, as
// Linux does by default), forwards only from inside to outside and the
// answers back, and takes no new traffic from outside: a datagram reaches a
// client from outside only through a mapping that the client opened. The
// server has no route to the inside networks. The subnets move elsewhere when
// the machine itself uses one of them (the address accessors say where).
//
// Namespace names start with "kivlab<pid>-", so that runs side by side never
// collide; up() first removes what runs that ended without cleaning up left.
// Needs root, `ip` (iproute2) and `nft` (nftables). One thread uses a lab,
// except openSocket and canConnect, which any thread may call.
class NetLab {
  public:
    // The five namespaces.
    enum class Host { Server, RouterA, RouterB, ClientA, ClientB };
    // The two translated sides: a client and its router.
    enum class Side { A, B };

    // The end of a one-shot command.
    struct Outcome {
        // 128 + the signal for a command a signal ended; -1 when it could not
        // run or ran out of time.
        int exitCode = -1;
        std::string output;  // standard output and error together
    };

    // Whether this machine can build a lab: running as root, with `ip` and
    // `nft` found. When not, `why` (may be null) says what is missing.
    static bool available(std::string* why);

    // The client and the router of a side.
    static Host client(Side side) { return side == Side::A ? Host::ClientA : Host::ClientB; }
    static Host router(Side side) { return side == Side::A ? Host::RouterA : Host::RouterB; }

    // Makes nothing yet: up() builds the network.
    NetLab();
    // down(): also when a test failed half-way.
    ~NetLab();
    NetLab(const NetLab&) = delete;
    NetLab& operator=(const NetLab&) = delete;

    // Builds the namespaces, links, addresses, routes, forwarding and
    // translation. On failure removes what it made, puts the failed command
    // and its output into `error` (may be null) and returns false.
    bool up(std::string* error);
    // Stops every process the lab started (and any other process still
    // inside its namespaces) and removes the namespaces with their links.
    // Safe to call more than once.
    void down();

    // The namespace name of a host, for `ip netns exec` and `ip -n`.
    std::string nsName(Host host) const;

    // The server's address on the link towards a side's router.
    std::string serverAddress(Side side) const;
    // The outside address of a side's router: where the server and the
    // other side see that side's client from, and where they reach it.
    std::string translatedAddress(Side side) const;
    // A side's client's own address, reachable only from inside that side.
    std::string clientAddress(Side side) const;
    // The address of a side's router on its inside link (the client's gateway).
    std::string gatewayAddress(Side side) const;

    // Starts a program inside a host's namespace (`ip netns exec`, which
    // replaces itself by the program, so the child's pid is the program's).
    // argv[0] is looked up in PATH; `env` entries ("NAME=value") are added
    // to the environment this process passes on. Output goes to
    // logPrefix + ".out" and ".err". The lab owns the process and stops it in
    // down(); the reference stays valid until then. Its pid() is -1 when it
    // could not start.
    ChildProcess& start(Host host, const std::vector<std::string>& argv, const std::string& logPrefix,
                        const std::vector<std::string>& env = {});

    // Runs a command inside a host's namespace to its end, at most
    // `timeoutMs` (then it is killed); argv[0] is looked up in PATH.
    Outcome run(Host host, const std::vector<std::string>& argv, int timeoutMs = 10000) const;

    // A socket of `type` (SOCK_DGRAM, SOCK_STREAM) for IPv4, made inside a
    // host's namespace, so that it binds and sends from there although this
    // process stays outside. The caller closes it; -1 on failure.
    int openSocket(Host host, int type) const;
    // Whether address:port accepts a TCP connection made from inside `from`.
    bool canConnect(Host from, const std::string& address, std::uint16_t port) const;

  private:
    // The four /24 networks: transit[side] between server and router,
    // inside[side] between router and client (in host byte order).
    std::uint32_t m_transit[2] = {};
    std::uint32_t m_inside[2] = {};
    std::string m_prefix;  // "kivlab<pid>-<n>-"
    bool m_made = false;   // namespaces may exist and need removing
    std::vector<std::unique_ptr<ChildProcess>> m_processes;
};

}  // namespace kiv::test
