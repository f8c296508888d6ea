/*
 * Listens for FTP on IPv4 and accepts one connection at a time on its own strand, re-arming after
 * each. Each accepted socket gets a strand of its own and an FtpSession that shares the context
 * and the relay ledger. The server keeps only weak pointers with peer addresses, used to count
 * connections per address and to close them in stop(). A failed accept is retried after a short
 * pause rather than at once.
 */
#include "server/core/FtpServer.h"

#include "common/MutexLock.h"
#include "server/core/RunAndWait.h"

namespace kiv::server {

namespace {

// How long a listener whose accept failed waits before it tries again.
constexpr std::chrono::milliseconds kAcceptRetry{100};

}  // namespace

common::Result<std::uint16_t> FtpServer::start(std::uint16_t port, const FtpContext& context) {
    m_context = context;
    // Each start() makes a new ledger, shared by every connection of this run.
    m_ledger = std::make_shared<RelayLedger>(context.accountQuota);
    asio::ip::tcp::acceptor acceptor(m_strand);
    asio::error_code ec;
    const asio::ip::tcp::endpoint ep(asio::ip::tcp::v4(), port);
    acceptor.open(ep.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return common::Error{"cannot listen on FTP port " + std::to_string(port) + ": " + ec.message()};
    // This is the port actually bound: with port 0 the system chooses one, and the caller learns
    // it here.
    const std::uint16_t bound = acceptor.local_endpoint().port();
    m_acceptor.emplace(std::move(acceptor));
    // Both flags are cleared so that a start() after stop() accepts again.
    m_stopping = false;
    m_acceptFailing = false;
    asio::post(m_strand, [this] { accept(); });
    return bound;
}

void FtpServer::accept() {
    if (m_stopping || !m_acceptor || !m_acceptor->is_open()) return;
    // Each connection runs on its own strand, so sessions proceed in parallel on the io_context's
    // threads.
    m_acceptor->async_accept(asio::make_strand(m_io), [this](const asio::error_code& ec, asio::ip::tcp::socket s) {
        // Closing the acceptor in stop() ends the pending accept with operation_aborted, and no
        // new accept is started then.
        if (m_stopping || ec == asio::error::operation_aborted) return;
        if (ec) {
            // The connection waits in the listen queue. Trying again at once
            // would fail again at once, for as long as the cause lasts.
            if (!m_acceptFailing && m_context.diagnostic)
                m_context.diagnostic("FTP connections cannot be accepted: " + ec.message() + "; retrying");
            m_acceptFailing = true;
            m_retry.expires_after(kAcceptRetry);
            m_retry.async_wait([this](const asio::error_code& e) {
                if (!e) accept();
            });
            return;
        }
        // A success ends a run of failures, so the next failure is reported again.
        m_acceptFailing = false;
        auto session = std::make_shared<FtpSession>(std::move(s), m_context, m_ledger);
        std::size_t fromThere = 0;
        {
            common::MutexLock lock(m_mutex);
            // Ended connections are dropped first so they no longer count. With maxPerAddress 2
            // and two live connections from one address, a third is refused, and one is accepted
            // again once either ends.
            std::erase_if(m_sessions, [](const Served& w) { return w.session.expired(); });
            for (const Served& w : m_sessions) fromThere += w.address == session->peerAddress();
            // maxPerAddress 0 means no limit.
            if (m_context.maxPerAddress == 0 || fromThere < m_context.maxPerAddress)
                m_sessions.push_back(Served{session, session->peerAddress()});
        }
        if (m_context.maxPerAddress > 0 && fromThere >= m_context.maxPerAddress) {
            // One address holding every connection would keep the others out
            // (each holds a socket, a buffer and possibly a passive port).
            if (m_context.diagnostic)
                m_context.diagnostic("FTP connection from " + session->peerAddress() + " refused: " +
                                     std::to_string(fromThere) + " connections from there already");
            session->refuse("421 Too many connections from your address.");
        } else {
            session->start();
        }
        // The next accept follows every connection, whether it was refused or served.
        accept();
    });
}

void FtpServer::stop() {
    if (!m_acceptor) return;
    // This runs on m_strand, where the accept handler reads m_stopping and uses the acceptor.
    runAndWait(m_strand, [this] {
        m_stopping = true;
        m_retry.cancel();
        asio::error_code ec;
        if (m_acceptor) m_acceptor->close(ec);
    });
    // The list is taken out under the lock and closed outside it. close() only posts each
    // session's shutdown to that session's strand.
    std::vector<Served> sessions;
    {
        common::MutexLock lock(m_mutex);
        sessions.swap(m_sessions);
    }
    for (auto& w : sessions) {
        if (auto s = w.session.lock()) s->close();
    }
    m_acceptor.reset();
}

}  // namespace kiv::server
