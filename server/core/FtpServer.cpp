#include "server/core/FtpServer.h"

#include <future>

namespace kiv::server {

common::Result<std::uint16_t> FtpServer::start(std::uint16_t port, const FtpContext& context) {
    m_context = context;
    asio::ip::tcp::acceptor acceptor(m_strand);
    asio::error_code ec;
    const asio::ip::tcp::endpoint ep(asio::ip::tcp::v4(), port);
    acceptor.open(ep.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return common::Error{"cannot listen on FTP port " + std::to_string(port) + ": " + ec.message()};
    const std::uint16_t bound = acceptor.local_endpoint().port();
    m_acceptor.emplace(std::move(acceptor));
    asio::post(m_strand, [this] { accept(); });
    return bound;
}

void FtpServer::accept() {
    if (!m_acceptor || !m_acceptor->is_open()) return;
    m_acceptor->async_accept(asio::make_strand(m_io), [this](const asio::error_code& ec, asio::ip::tcp::socket s) {
        if (ec == asio::error::operation_aborted || !m_acceptor || !m_acceptor->is_open()) return;
        if (!ec) {
            auto session = std::make_shared<FtpSession>(std::move(s), m_context);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                std::erase_if(m_sessions, [](const auto& w) { return w.expired(); });
                m_sessions.push_back(session);
            }
            session->start();
        }
        accept();
    });
}

void FtpServer::stop() {
    if (!m_acceptor) return;
    std::promise<void> closed;
    asio::post(m_strand, [this, &closed] {
        asio::error_code ec;
        if (m_acceptor) m_acceptor->close(ec);
        closed.set_value();
    });
    closed.get_future().wait();
    std::vector<std::weak_ptr<FtpSession>> sessions;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sessions.swap(m_sessions);
    }
    for (auto& w : sessions) {
        if (auto s = w.lock()) s->close();
    }
    m_acceptor.reset();
}

}  // namespace kiv::server
