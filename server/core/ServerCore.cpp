/*
 * Runs the server's life cycle. initialize() reads the configuration, opens the database threads,
 * builds the router, admin, FTP and UDP objects and starts one shared network context plus one
 * session context per network thread. start() checks the ports, binds TCP, then FTP, then UDP,
 * tells sessions their settings, writes the configuration and begins accepting on m_acceptStrand,
 * which also owns the purge timer. Accepted sockets are dealt round-robin over the session
 * contexts. stop() closes the listener through runAndWait, stops FTP and UDP and waits for every
 * session to leave the registry; the destructor then releases the work guards and joins the
 * threads.
 */
#include "server/core/ServerCore.h"

#include <charconv>
#include <chrono>
#include <filesystem>

#include "common/MutexLock.h"
#include "common/TextKeys.h"
#include "server/core/RunAndWait.h"
#include "server/core/SystemInfo.h"

namespace kiv::server {

using common::Error;
using common::Ok;
using common::Result;

namespace {

// All the text must parse: "80" gives 80, while "80x", "", "+80" and "-1" give nullopt, as does
// anything above 65535.
std::optional<std::uint16_t> portOf(const std::string& text) {
    int v = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || ptr != text.data() + text.size() || v < 0 || v > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

}  // namespace

ServerCore::ServerCore(std::string home, ServerObserver& observer, Options options)
    : m_home(std::move(home)), m_observer(observer), m_options(options) {}

// stop() comes first, while threads still run m_io, since runAndWait needs one; releasing the work
// guards and stopping the contexts lets run() return so the joins finish, and the database is
// stopped only after no network thread is left to post to it.
ServerCore::~ServerCore() {
    stop();
    m_work.reset();
    m_sessionWork.clear();
    m_io.stop();
    for (auto& io : m_sessionIo) io->stop();
    for (auto& t : m_threads) t.join();
    m_db.stop();
}

Result<Ok> ServerCore::initialize() {
    auto settings = readServerConfig(m_home);
    if (!settings) return Error{settings.error()};
    m_settings = settings.value();
    m_startSettings = m_settings;
    auto cp = common::CodePage::named(m_settings.codePage);
    if (!cp) return Error{cp.error()};
    m_cp = cp.value();
    auto dbConfig = DbConfig::parse(m_settings.database, m_home);
    if (!dbConfig) return Error{dbConfig.error()};
    // SQLite has one writer at a time: a second connection would only wait
    // for the first. Server engines get several.
    const int dbThreads = dbConfig->kind == DbConfig::Kind::SQLite ? 1 : m_options.databaseThreads;
    // Kilobytes become bytes in 64 bits: the default 16384 KB gives 16,777,216, and a configured
    // value near 0x7FFFFFFF KB cannot overflow int.
    m_db.setOfflineLimits({m_settings.limits.offlineMaxItems,
                           static_cast<std::int64_t>(m_settings.limits.offlineMaxKB) * 1024,
                           static_cast<std::int64_t>(m_settings.limits.offlineSenderMaxKB) * 1024});
    auto opened = m_db.start(dbConfig.value(), dbThreads, *m_cp);
    if (!opened) return opened;
    const ServerSettings::Limits& limits = m_settings.limits;
    m_sessionLimits = m_options.sessionLimits;
    m_sessionLimits.queueBytes = static_cast<std::size_t>(limits.queueKB) * 1024;
    m_sessionLimits.signInTimeout = std::chrono::seconds(limits.signInTimeoutS);
    m_sessionLimits.pendingStores = limits.pendingStores;
    m_sessionLimits.presenceInterval = std::chrono::milliseconds(limits.presenceIntervalMs);
    // Every session adds to the same atomic counter and compares it with budgetBytes, 512 MB =
    // 536,870,912 bytes by default.
    m_sessionLimits.budgetUsed = &m_outgoingBytes;
    m_sessionLimits.budgetBytes = static_cast<std::size_t>(limits.outgoingBudgetMB) * 1024 * 1024;
    m_throttle = std::make_unique<SignInThrottle>(
        SignInThrottle::Config{limits.signInFreeFailures, std::chrono::seconds(limits.signInLockS),
                               std::chrono::seconds(limits.signInMaxLockS), 10000});
    m_router = std::make_unique<Router>(m_registry, m_db, m_observer, *m_cp, m_texts, *m_throttle);
    m_admin = std::make_unique<DirectoryAdmin>(m_db, *m_cp, [this] { directoryChanged(); });
    m_ftp = std::make_unique<FtpServer>(m_io);
    m_udp = std::make_unique<UdpRendezvous>(m_io, *m_router);
    // Keeps m_io.run() from returning while nothing is queued before start().
    m_work.emplace(m_io.get_executor());
    // With networkThreads 0, one thread per core, at least one, since hardware_concurrency may
    // report 0; twice that many threads start in all.
    const int threads = m_options.networkThreads > 0 ? m_options.networkThreads
                                                     : std::max(1u, std::thread::hardware_concurrency());
    for (int i = 0; i < threads; ++i) m_threads.emplace_back([this] { runContained(m_io); });
    for (int i = 0; i < threads; ++i) {
        // Concurrency hint 1: exactly one thread runs each session context.
        m_sessionIo.push_back(std::make_unique<asio::io_context>(1));
        m_flushGroups.push_back(std::make_unique<FlushGroup>(*m_sessionIo.back(), m_options.sessionLimits.coalesceDelay));
        m_sessionWork.push_back(asio::make_work_guard(*m_sessionIo.back()));
        m_threads.emplace_back([this, io = m_sessionIo.back().get()] { runContained(*io); });
    }
    return Ok{};
}

// Loops only after an exception; a normal return from run() means the context was stopped or ran
// out of work.
void ServerCore::runContained(asio::io_context& io) {
    // An exception that leaves a handler (FTP, UDP, timers, a session) is
    // reported and the thread goes back to serving everyone else.
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception& e) {
            m_observer.diagnostic(std::string("a network handler failed: ") + e.what());
        }
    }
}

Result<Ok> ServerCore::start() {
    if (m_running) return Ok{};
    // m_router is set only by initialize(), so its absence means initialize() did not get that
    // far.
    if (!m_router) return Error{"the server is not initialised"};
    const auto tcp = portOf(m_settings.tcpPort);
    const auto ftpPort = portOf(m_settings.ftpPort);
    const auto udpPort = portOf(m_settings.udpPort);
    if (!tcp || !ftpPort || !udpPort) return Error{"a port setting is not a number from 0 to 65535"};

    // The acceptor stays local until all three listeners are up, so any early return closes it;
    // its executor is the strand, on which every later accept and close runs.
    asio::ip::tcp::acceptor acceptor(m_acceptStrand);
    auto listening = listenForClients(acceptor, *tcp);
    if (!listening) return listening;
    // Read back from the socket, so a configured port 0 reports the port the system chose.
    m_tcpPort = acceptor.local_endpoint().port();

    // Then FTP, then UDP; when one cannot start, those already started stop again.
    auto relay = startFileRelay(*ftpPort);
    if (!relay) return relay;
    auto rendezvous = startRendezvous(*udpPort);
    if (!rendezvous) return rendezvous;

    const std::vector<std::string> addresses =
        m_settings.addresses.empty() ? localIpv4Addresses() : m_settings.addresses;
    m_addressText = addressListText(addresses);
    // Sent only now, after the three actual ports are known.
    m_router->setSettings(sessionSettings());

    m_acceptor.emplace(std::move(acceptor));
    m_running = true;

    writeConfiguration();

    // accept() and schedulePurge() touch m_acceptor, m_purgeTimer and m_nextSessionIo, which are
    // used only on the strand.
    asio::post(m_acceptStrand, [this] {
        accept();
        schedulePurge();
    });
    m_observer.runningChanged(true, m_addressText);
    m_observer.logLine(nowText() + m_texts.text(keys::kServerstart));
    return Ok{};
}

Result<Ok> ServerCore::listenForClients(asio::ip::tcp::acceptor& acceptor, std::uint16_t port) {
    asio::error_code ec;
    const asio::ip::tcp::endpoint ep(asio::ip::tcp::v4(), port);
    acceptor.open(ep.protocol(), ec);
    // reuse_address lets a restarted server bind a port whose old connections are still closing.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error{"cannot listen on TCP port " + m_settings.tcpPort + ": " + ec.message()};
    return Ok{};
}

FtpContext ServerCore::fileRelayContext() {
    FtpContext ftp;
    ftp.db = &m_db;
    ftp.home = m_home;
    ftp.configuredFolder = m_settings.tempDic;
    // One file megabyte is 1,000,000 bytes: limitFileSize 3 gives 3,000,000, a negative size gives
    // 0, and with limitFileTrans off the limit is 0; these come from startSettings, as clients are
    // told.
    ftp.uploadLimit = m_startSettings.limitFileTrans
                          ? static_cast<std::uint64_t>(std::max(0, m_startSettings.limitFileSize)) * 1000000u
                          : 0;
    ftp.dataTimeout = m_options.ftpDataTimeout;
    ftp.loginDelay = m_options.ftpLoginDelay;
    ftp.throttle = m_throttle.get();
    ftp.diagnostic = [this](const std::string& text) { m_observer.diagnostic(text); };
    const ServerSettings::Limits& limits = m_startSettings.limits;
    ftp.accountQuota = static_cast<std::uint64_t>(limits.ftpQuotaMB) * 1000000u;
    ftp.idleTimeout = std::chrono::seconds(limits.ftpIdleTimeoutS);
    ftp.passiveTimeout = std::chrono::seconds(limits.ftpPassiveTimeoutS);
    ftp.stallTimeout = std::chrono::seconds(limits.ftpStallTimeoutS);
    ftp.maxPerAddress = static_cast<std::size_t>(limits.ftpMaxPerAddress);
    ftp.clock = m_options.timeoutClock;
    return ftp;
}

Result<Ok> ServerCore::startFileRelay(std::uint16_t port) {
    const FtpContext ftp = fileRelayContext();
    // Saved for purgeWith, which must clean the folder of the relay that actually runs, not a
    // later edit.
    m_relayConfigured = m_settings.tempDic;
    // No upload is under way before the listener starts: a temporary file
    // there is what a crash left, and nothing else would ever remove it.
    if (const int removed = RelayFolder(m_home, m_settings.tempDic).removePartialUploads())
        m_observer.diagnostic(std::to_string(removed) +
                              " partial upload(s) left in the relay folder removed");
    auto ftpStarted = m_ftp->start(port, ftp);
    if (!ftpStarted) return Error{ftpStarted.error()};
    m_ftpPort = ftpStarted.value();
    return Ok{};
}

Result<Ok> ServerCore::startRendezvous(std::uint16_t port) {
    auto udpStarted = m_udp->start(port);
    if (!udpStarted) {
        m_ftp->stop();  // started just before: it does not stay without the rest
        return Error{udpStarted.error()};
    }
    m_udpPort = udpStarted.value();
    return Ok{};
}

SessionSettings ServerCore::sessionSettings() const {
    SessionSettings ss;
    ss.tcpPort = m_tcpPort;
    ss.ftpPort = m_ftpPort;
    ss.udpPort = m_udpPort;
    ss.limitFileTrans = m_startSettings.limitFileTrans;
    ss.limitFileSize = m_startSettings.limitFileSize;
    ss.encryptMsg = m_startSettings.encryptMsg;
    ss.addressText = m_addressText;
    ss.limits = m_startSettings.limits;
    return ss;
}

void ServerCore::writeConfiguration() {
    auto written = writeServerConfig(m_home, m_settings);
    if (!written) m_observer.diagnostic("cannot write the configuration: " + written.error());
    convertStoredTextsIfNeeded();
}

void ServerCore::convertStoredTextsIfNeeded() {
    // The stored texts follow the encryption setting; the stored flag is
    // written only after the conversion has been committed.
    auto stored = readStoredEncryptFlag(m_home);
    // Nothing happens when the flag cannot be read or already matches the setting.
    if (!stored || stored.value() == m_settings.encryptMsg) return;
    const bool encrypt = m_settings.encryptMsg;
    auto converted = m_db.run("", [&](ServerDatabase& db) { return db.convertStoredTexts(encrypt, m_cipher); });
    if (!converted) {
        m_observer.diagnostic("stored messages were not converted: " + converted.error());
        return;
    }
    if (converted->keptPlain > 0)
        m_observer.diagnostic(std::to_string(converted->keptPlain) +
                              " stored message(s) kept plain: too long to be sent encrypted");
    // Written only after a successful conversion, so a failed one is attempted again at the next
    // Start.
    auto flag = writeStoredEncryptFlag(m_home, encrypt);
    if (!flag) m_observer.diagnostic("cannot write the configuration: " + flag.error());
}

void ServerCore::accept() {
    if (!m_acceptor || !m_acceptor->is_open()) return;
    // Round-robin over contexts: with four, sessions go to slots 0, 1, 2, 3, 0, and so on.
    const std::size_t slot = m_nextSessionIo++ % m_sessionIo.size();
    // The socket is opened on the chosen session context, so its handlers run on that context's
    // thread while this completion runs on the strand.
    m_acceptor->async_accept(*m_sessionIo[slot], [this, slot](const asio::error_code& ec, asio::ip::tcp::socket socket) {
        // An abort, or a listener closed by stop(), ends the loop without re-arming.
        if (ec == asio::error::operation_aborted || !m_acceptor || !m_acceptor->is_open()) return;
        if (!ec) {
            auto session = std::make_shared<Session>(std::move(socket), m_nextSessionId++, *m_router,
                                                     *m_flushGroups[slot], m_sessionLimits, m_options.timeoutClock);
            // Sessions are numbered in acceptance order, starting at 1.
            m_router->accepted(session);  // refused: the connection closes with the session
        } else {
            // Out of file descriptors, buffers or memory: wait a little
            // instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Re-armed after each completion, so exactly one accept is outstanding at a time.
        accept();
    });
}

void ServerCore::stop() {
    if (!m_running) return;
    // Close the listener on its own threads, then every connection.
    runAndWait(m_acceptStrand, [this] {
        asio::error_code ec;
        if (m_acceptor) m_acceptor->close(ec);
        if (m_purgeTimer) m_purgeTimer->cancel();
    });
    m_ftp->stop();
    m_udp->stop();
    // A snapshot is taken under the registry lock and the sessions are closed after it is
    // released.
    std::vector<std::shared_ptr<Session>> sessions;
    {
        common::MutexLock lock(m_registry.mutex());
        sessions = m_registry.all();
    }
    for (const auto& s : sessions) s->close();
    // Every session's disconnect handling runs before Stop is done.
    for (int i = 0; i < 6000; ++i) {
        {
            common::MutexLock lock(m_registry.mutex());
            if (m_registry.size() == 0) break;
            if (i % 100 == 99) {
                for (const auto& s : m_registry.all()) s->close();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_running = false;
    m_addressText.clear();
    m_observer.runningChanged(false, {});
    m_observer.logLine(nowText() + m_texts.text(keys::kServerstop));
}

void ServerCore::directoryChanged() {
    // The directory text sent at sign-in is built anew from the next sign-in on.
    if (m_router) m_router->invalidateDirectory();
}

void ServerCore::schedulePurge() {
    if (!m_acceptor || !m_acceptor->is_open()) return;
    // Created once, on the strand, the first time a purge is scheduled.
    if (!m_purgeTimer) m_purgeTimer.emplace(m_acceptStrand);
    m_purgeTimer->expires_after(m_options.purgeInterval);
    m_purgeTimer->async_wait([this](const asio::error_code& ec) {
        // A cancellation from stop() ends the chain without rescheduling.
        if (ec) return;
        // Listing, querying and deleting happen on a database thread.
        m_db.post([this](ServerDatabase& db) { purgeWith(db); });
        // The next tick is scheduled at once, not after this purge has finished on the database
        // thread.
        schedulePurge();
    });
}

int ServerCore::purgeWith(ServerDatabase& db) {
    RelayPurge purge(RelayFolder(m_home, m_relayConfigured), m_options.clock,
                     [&]() -> std::optional<std::set<std::string>> {
                         auto names = db.fileOfferNames();
                         if (!names) {
                             m_observer.diagnostic("relay folder clean-up skipped: " + names.error());
                             return std::nullopt;
                         }
                         return names.value();
                     });
    return purge.tick();
}

int ServerCore::purgeNow() {
    // Runs one tick on a database thread and returns its count of deleted files.
    return m_db.run("", [this](ServerDatabase& db) -> Result<int> { return purgeWith(db); }).value();
}

std::string ServerCore::addressText() const { return m_addressText; }
std::uint16_t ServerCore::tcpPort() const { return m_tcpPort; }

bool ServerCore::disconnectClient(std::uint64_t sessionId) {
    // False before initialize(), or when kickOut reports no session was disconnected.
    return m_router && m_router->kickOut(sessionId, m_texts.text(keys::kDisconnect));
}

std::size_t ServerCore::onlineCount() {
    // Read under the registry's mutex, as the sessions register and leave from their own threads.
    common::MutexLock lock(m_registry.mutex());
    return m_registry.size();
}

}  // namespace kiv::server
