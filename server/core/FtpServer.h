#pragma once

#include <asio.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/Result.h"
#include "server/core/FtpSession.h"

namespace kiv::server {

// The FTP listener of the file relay. start() and stop() are for the
// controlling thread; connections run on the io_context's threads.
class FtpServer {
public:
    explicit FtpServer(asio::io_context& io) : m_io(io), m_strand(asio::make_strand(io)) {}
    ~FtpServer() { stop(); }

    common::Result<std::uint16_t> start(std::uint16_t port, const FtpContext& context);
    // Closes the listener and every connection.
    void stop();

private:
    void accept();

    asio::io_context& m_io;
    asio::strand<asio::io_context::executor_type> m_strand;
    std::optional<asio::ip::tcp::acceptor> m_acceptor;  // used on m_strand while running
    FtpContext m_context;
    std::mutex m_mutex;
    std::vector<std::weak_ptr<FtpSession>> m_sessions;  // guarded by m_mutex
};

}  // namespace kiv::server
