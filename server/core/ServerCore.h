#pragma once

#include <asio.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/CodePage.h"
#include "common/Result.h"
#include "common/StringCipher.h"
#include "common/TextKeys.h"
#include "common/Translations.h"
#include "server/core/DbExecutor.h"
#include "server/core/DirectoryAdmin.h"
#include "server/core/FlushGroup.h"
#include "server/core/FtpServer.h"
#include "server/core/RelayFolder.h"
#include "server/core/UdpRendezvous.h"
#include "server/core/Router.h"
#include "server/core/ServerConfig.h"
#include "server/core/ServerObserver.h"
#include "server/core/Session.h"
#include "server/core/SessionRegistry.h"
#include "server/core/SignInThrottle.h"

namespace kiv::server {

// The headless server: configuration, database threads, network threads,
// the TCP listener and the sessions. The console drives it through Start,
// Stop, the settings and kickOut, and watches it through a ServerObserver.
//
// initialize(), start(), stop() and the settings are for one controlling
// thread (the console's GUI thread, or the headless main thread).
class ServerCore {
public:
    struct Options {
        int networkThreads = 0;  // 0: one per core
        int databaseThreads = 2;
        Session::Limits sessionLimits;
        std::chrono::milliseconds ftpDataTimeout{30000};
        std::chrono::milliseconds ftpLoginDelay{1000};
        std::chrono::milliseconds purgeInterval{600000};  // the relay folder's clean-up timer
        RelayPurge::Clock clock = &RelayPurge::localNow;   // the server's clock, for the purge
        TimeoutClock timeoutClock;  // the connections' time-outs, chat and FTP
    };

    ServerCore(std::string home, ServerObserver& observer, Options options);
    ServerCore(std::string home, ServerObserver& observer) : ServerCore(std::move(home), observer, Options{}) {}
    ~ServerCore();
    ServerCore(const ServerCore&) = delete;
    ServerCore& operator=(const ServerCore&) = delete;

    // Reads the configuration, opens the database (creating missing tables)
    // and starts the worker threads. Any failure is returned and the server
    // cannot run.
    common::Result<common::Ok> initialize();

    // Start: binds the listeners on the ports of settings(), writes the
    // configuration, converts stored texts when the encryption setting
    // changed, and logs " Server started.". Does nothing when running.
    common::Result<common::Ok> start();
    // Stop: closes the listeners and every connection (each runs its
    // disconnect handling) and logs " Server stoped".
    void stop();
    bool running() const { return m_running; }

    // The settings page. Changes take effect at the next Start; the file
    // limit and encryption flag sent to clients are those read at initialize().
    ServerSettings& settings() { return m_settings; }
    const std::string& home() const { return m_home; }
    std::string addressText() const;
    std::uint16_t tcpPort() const;

    std::uint16_t ftpPort() const { return m_ftpPort; }
    std::uint16_t udpPort() const { return m_udpPort; }

    // One tick of the relay folder's clean-up, now (it acts only during hour
    // 3 of the clock). Returns the number of files deleted.
    int purgeNow();

    // The console's Disconnect: "kikout" with the text of keys::kDisconnect.
    bool disconnectClient(std::uint64_t sessionId);
    std::size_t onlineCount();

    DbExecutor& database() { return m_db; }
    // Department and user administration (after initialize()).
    DirectoryAdmin& admin() { return *m_admin; }
    // The session settings as read when the program started (file limit and
    // encryption are what clients are told until the program restarts).
    const ServerSettings& startSettings() const { return m_startSettings; }
    const common::Translations& texts() const { return m_texts; }
    const common::CodePage& codePage() const { return *m_cp; }

private:
    // Runs `io` until it stops; an exception from a handler is reported and
    // running goes on.
    void runContained(asio::io_context& io);
    // The steps of start(), in this order; each failure is returned.
    common::Result<common::Ok> listenForClients(asio::ip::tcp::acceptor& acceptor, std::uint16_t port);
    FtpContext fileRelayContext();
    common::Result<common::Ok> startFileRelay(std::uint16_t port);
    common::Result<common::Ok> startRendezvous(std::uint16_t port);  // stops FTP again when it fails
    SessionSettings sessionSettings() const;  // what every session is told at sign-in
    // Writes the configuration and converts the stored texts when the
    // encryption setting has changed; failures are reported, not returned.
    void writeConfiguration();
    void convertStoredTextsIfNeeded();
    void accept();
    void schedulePurge();
    void directoryChanged();
    int purgeWith(ServerDatabase& db);

    const std::string m_home;
    ServerObserver& m_observer;
    const Options m_options;
    ServerSettings m_settings;
    ServerSettings m_startSettings;  // as read at initialize(): what sessions are told
    common::Translations m_texts = common::Translations::builtIn(common::Program::Server);
    std::optional<common::CodePage> m_cp;
    const common::StringCipher m_cipher;

    // The listeners, FTP, UDP and timers run on m_io's threads. Client
    // connections are dealt out over m_sessionIo, one context per network
    // thread: a connection's handlers always run on the same thread, without
    // a shared handler queue or waking other threads.
    // (m_sessionIo outlives m_io: an accept completion queued on m_io holds a
    // socket of a session context.)
    std::vector<std::unique_ptr<asio::io_context>> m_sessionIo;
    std::vector<std::unique_ptr<FlushGroup>> m_flushGroups;  // one per session context
    asio::io_context m_io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> m_sessionWork;
    std::vector<std::thread> m_threads;
    std::size_t m_nextSessionIo = 0;  // used on m_acceptStrand
    asio::strand<asio::io_context::executor_type> m_acceptStrand{asio::make_strand(m_io)};
    std::optional<asio::ip::tcp::acceptor> m_acceptor;  // used on m_acceptStrand while running
    DbExecutor m_db;
    std::unique_ptr<SignInThrottle> m_throttle;
    Session::Limits m_sessionLimits;                 // Options' limits with the configured ones; from initialize()
    std::atomic<std::size_t> m_outgoingBytes{0};     // queued on every connection together  // sign-in failures, chat port and FTP; from initialize()
    SessionRegistry m_registry;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<DirectoryAdmin> m_admin;
    std::unique_ptr<FtpServer> m_ftp;
    std::unique_ptr<UdpRendezvous> m_udp;
    std::optional<asio::steady_timer> m_purgeTimer;  // used on m_acceptStrand
    std::atomic<std::uint64_t> m_nextSessionId{1};
    std::atomic<bool> m_running{false};
    std::string m_addressText;
    std::string m_relayConfigured;  // "tempDic" as of the last Start; read by the purge
    std::uint16_t m_tcpPort = 0, m_ftpPort = 0, m_udpPort = 0;
};

}  // namespace kiv::server
