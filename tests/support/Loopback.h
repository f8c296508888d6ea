#pragma once

#include <cstdint>
#include <string>

namespace kiv::test {

// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t freeTcpPort();

// Whether 127.0.0.1:port accepts a connection now.
bool canConnect(std::uint16_t port);

// How connectToLoopback sets its socket up before connecting.
struct LoopbackOptions {
    int receiveBuffer = 0;     // SO_RCVBUF when above 0: a small one makes a slow reader
    std::string localAddress;  // a loopback address of its own (127.0.0.2, ...) to connect from
    bool noDelay = true;       // TCP_NODELAY once connected
};

// A blocking TCP socket connected to 127.0.0.1:port (the only address tests
// and benchmarks send to), or -1. The caller closes it.
int connectToLoopback(std::uint16_t port, const LoopbackOptions& options = {});

}  // namespace kiv::test
