/*
 * Runs one UDP socket on a strand: start binds it and posts the first receive, each completed
 * receive handles its datagram and rearms itself, and stop closes the socket on the strand before
 * dropping it. Only cserver probes get a reply; avinvite datagrams whose sender is signed in from
 * the same IP go to the router for relay over TCP, and everything else is dropped.
 */
#include "server/core/UdpRendezvous.h"

#include "common/Commands.h"
#include "common/Datagrams.h"
#include "server/core/Router.h"
#include "server/core/RunAndWait.h"

namespace kiv::server {

common::Result<std::uint16_t> UdpRendezvous::start(std::uint16_t port) {
    asio::ip::udp::socket socket(m_strand);
    asio::error_code ec;
    const asio::ip::udp::endpoint ep(asio::ip::udp::v4(), port);
    socket.open(ep.protocol(), ec);
    if (!ec) socket.bind(ep, ec);
    if (ec) return common::Error{"cannot listen on UDP port " + std::to_string(port) + ": " + ec.message()};
    // With port 0 the system picks one; reading it back tells the caller which.
    const std::uint16_t bound = socket.local_endpoint().port();
    m_socket.emplace(std::move(socket));
    asio::post(m_strand, [this] { receive(); });
    return bound;
}

void UdpRendezvous::stop() {
    if (!m_socket) return;
    // Closing on the strand and waiting keeps the close from racing a pending receive, whose
    // completion then ends the loop.
    runAndWait(m_strand, [this] {
        asio::error_code ec;
        if (m_socket) m_socket->close(ec);
    });
    m_socket.reset();
}

void UdpRendezvous::receive() {
    if (!m_socket || !m_socket->is_open()) return;
    m_socket->async_receive_from(asio::buffer(m_buffer), m_from, [this](const asio::error_code& ec, std::size_t n) {
        if (ec == asio::error::operation_aborted || !m_socket || !m_socket->is_open()) return;
        if (!ec) {
            if (auto echo = handle(common::ByteView(m_buffer.data(), n), m_from)) {
                asio::error_code sendEc;
                m_socket->send_to(asio::buffer(*echo), m_from, 0, sendEc);  // no answer is retried
            }
        }
        // Other receive errors still rearm, so one failed datagram does not stop the listener.
        receive();
    });
}

std::optional<common::Bytes> UdpRendezvous::handle(common::ByteView d, const asio::ip::udp::endpoint& from) {
    if (d.size() < common::kHeaderSize) return std::nullopt;
    const common::CommandInfo* info = common::findCommand(d.first(common::kCommandFieldSize));
    if (!info) return std::nullopt;
    // The command's fixed body must be wholly present before any of its fields is read.
    const std::size_t whole = common::kHeaderSize + static_cast<std::size_t>(info->fixedBodySize);
    if (d.size() < whole) return std::nullopt;
    const std::string ip = from.address().to_string();
    if (info->id == common::Command::CServer) return common::makeCServerEcho(d, ip, from.port());
    if (info->id == common::Command::AvInvite) {
        // Only from where its sender is signed in: anyone can write any name
        // into a datagram.
        if (!m_router.signedInFrom(common::avInviteSenderId(d, m_router.codePage()), ip)) return std::nullopt;
        m_router.relayAvInvite(common::avInviteTargetId(d, m_router.codePage()),
                               common::makeAvInviteRelay(d, ip, from.port()));
    }
    return std::nullopt;
}

}  // namespace kiv::server
