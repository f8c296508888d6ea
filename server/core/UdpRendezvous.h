#pragma once

#include <asio.hpp>

#include <array>
#include <functional>
#include <optional>

#include "common/Bytes.h"
#include "common/Result.h"

namespace kiv::server {

class Router;

// The UDP listener: echoes "cserver" probes with the address the server saw
// them from, and hands "avinvite" datagrams, stamped the same way, to the
// target's TCP sessions. Keeps no state between datagrams.
class UdpRendezvous {
public:
    UdpRendezvous(asio::io_context& io, Router& router) : m_strand(asio::make_strand(io)), m_router(router) {}
    ~UdpRendezvous() { stop(); }

    common::Result<std::uint16_t> start(std::uint16_t port);
    void stop();

    // Handles one datagram; returns the reply to send back (a "cserver" echo)
    // or nothing. Public for tests.
    std::optional<common::Bytes> handle(common::ByteView datagram, const asio::ip::udp::endpoint& from);

private:
    void receive();

    asio::strand<asio::io_context::executor_type> m_strand;
    Router& m_router;
    std::optional<asio::ip::udp::socket> m_socket;  // used on m_strand while running
    std::array<std::uint8_t, 65536> m_buffer{};
    asio::ip::udp::endpoint m_from;
};

}  // namespace kiv::server
