#pragma once

#include <asio.hpp>

#include <memory>
#include <optional>
#include <vector>

#include "common/Mutex.h"
#include "common/Result.h"
#include "server/core/FtpSession.h"
#include "server/core/RelayLedger.h"

namespace kiv::server {

// The FTP listener of the file relay. start() and stop() are for the
// controlling thread; connections run on the io_context's threads.
class FtpServer {
public:
    explicit FtpServer(asio::io_context& io) : m_io(io), m_strand(asio::make_strand(io)), m_retry(m_strand) {}
    ~FtpServer() { stop(); }

    common::Result<std::uint16_t> start(std::uint16_t port, const FtpContext& context);
    // Closes the listener and every connection.
    void stop();

private:
    void accept();

    asio::io_context& m_io;
    asio::strand<asio::io_context::executor_type> m_strand;
    std::optional<asio::ip::tcp::acceptor> m_acceptor;  // used on m_strand while running
    // When a connection cannot be taken (no descriptor left, no memory), the
    // next try waits for this timer instead of following at once: the
    // connection stays queued and the listener does not spin. On m_strand.
    asio::steady_timer m_retry;
    bool m_stopping = false;      // on m_strand; set by stop()
    bool m_acceptFailing = false;  // on m_strand; reported once per run of failures
    FtpContext m_context;
    std::shared_ptr<RelayLedger> m_ledger;  // from start(); shared with the connections
    common::Mutex m_mutex;
    // The connections being served, with their addresses (counted against
    // FtpContext::maxPerAddress while they last).
    struct Served {
        std::weak_ptr<FtpSession> session;
        std::string address;
    };
    std::vector<Served> m_sessions GUARDED_BY(m_mutex);
};

}  // namespace kiv::server
