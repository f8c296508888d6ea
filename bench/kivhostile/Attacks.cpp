#include "bench/kivhostile/Attacks.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/kivhostile/HostileServer.h"
#include "common/MessageRecords.h"
#include "common/SessionRecords.h"
#include "tests/support/ProcessFigures.h"
#include "tests/support/protocol/ProtocolClient.h"

namespace kiv::bench {

namespace {

using common::Bytes;
using common::ByteView;
using common::RawRecord;
using test::ProtocolClient;

constexpr int kSignInTimeoutMs = 30000;
constexpr double kQuietSeconds = 2.0;       // no record for this long ends a collection
constexpr double kIdleWindowSeconds = 1.0;  // the server is idle when its CPU time ...
constexpr double kIdleCpuSeconds = 0.03;    // ... grew by less than this over the window

// ---- numbers as text ----

std::string printf1(const char* format, double v) {
    char b[64];
    std::snprintf(b, sizeof b, format, v);
    return b;
}

std::string grouped(long long v) {
    const bool negative = v < 0;
    const std::string digits = std::to_string(negative ? -v : v);
    std::string out;
    const int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; ++i) {
        out += digits[static_cast<std::size_t>(i)];
        if ((n - i - 1) % 3 == 0 && i != n - 1) out += ',';
    }
    return negative ? "-" + out : out;
}

std::string mib(double bytes) {
    return printf1("%.1f MiB", bytes / (1024.0 * 1024.0));
}
// Bytes in the unit that shows them best.
std::string size(double bytes) {
    if (bytes < 10 * 1024.0) return grouped(std::llround(bytes)) + " bytes";
    if (bytes < 10 * 1024.0 * 1024.0) return printf1("%.1f KiB", bytes / 1024.0);
    return mib(bytes);
}
std::string millis(double ms) {
    return printf1(ms < 10 ? "%.2f ms" : "%.1f ms", ms);
}
// Seconds, or milliseconds below one second.
std::string seconds(double s) {
    return s < 1 ? millis(s * 1000) : printf1("%.2f s", s);
}
std::string peakText(long kib) {
    return kib < 0 ? "n/a" : mib(static_cast<double>(kib) * 1024.0);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

double since(std::int64_t startNs) {
    return static_cast<double>(test::nowNs() - startNs) / 1e9;
}

int scaled(double full, double scale, int least) {
    return std::max(least, static_cast<int>(std::lround(full * scale)));
}

double scaledSeconds(double full, double scale) {
    return std::max(1.0, full * scale);
}

void sleepUntil(std::int64_t ns) {
    const std::int64_t left = ns - test::nowNs();
    if (left > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(left));
}

// ---- records ----

common::ChatRecord chat(const std::string& from, const std::string& to, std::string text) {
    common::ChatRecord c;
    c.senderId = from;
    c.senderName = from;
    c.receiverId = to;
    c.receiverName = to;
    c.fontColor = "clBlack";
    c.fontName = "Arial";
    c.sendTime = "2026-01-05 09:30:00";
    c.fontSize = 10;
    c.text = std::move(text);
    return c;
}

// `record` written `copies` times back to back.
Bytes repeatedRecord(const Bytes& record, int copies) {
    Bytes out;
    out.reserve(record.size() * static_cast<std::size_t>(copies));
    for (int i = 0; i < copies; ++i) out.insert(out.end(), record.begin(), record.end());
    return out;
}

// ---- the server's state over time ----

// Recent samples of the server's CPU time and database size, to tell when
// it has gone idle.
class ActivityWindow {
  public:
    explicit ActivityWindow(const HostileServer& s) : m_server(s) {}

    // Takes a sample when the last is 100 ms old or more.
    void sample() {
        const std::int64_t now = test::nowNs();
        if (!m_samples.empty() && now - m_samples.back().ns < 100000000) return;
        const double cpu = m_server.cpuSeconds();
        if (cpu < 0) return;
        m_samples.push_back({now, cpu, m_server.databaseBytes()});
        m_lastCpu = cpu;
        while (m_samples.size() > 2 && now - m_samples.front().ns > 3000000000LL) m_samples.pop_front();
    }
    // True when, over the last kIdleWindowSeconds, the CPU time grew by less
    // than kIdleCpuSeconds and the database files kept their size (a server
    // waiting for the disk uses little CPU but is not done).
    bool idle() const {
        if (m_samples.empty()) return false;
        const Sample& last = m_samples.back();
        const auto windowNs = static_cast<std::int64_t>(kIdleWindowSeconds * 1e9);
        for (auto it = m_samples.rbegin(); it != m_samples.rend(); ++it)
            if (last.ns - it->ns >= windowNs)
                return last.cpu - it->cpu < kIdleCpuSeconds && last.dbBytes == it->dbBytes;
        return false;
    }
    // The last CPU time read (kept when the process has ended since).
    double lastCpu() const { return m_lastCpu; }

  private:
    struct Sample {
        std::int64_t ns;
        double cpu;
        std::uint64_t dbBytes;
    };
    const HostileServer& m_server;
    std::deque<Sample> m_samples;
    double m_lastCpu = -1;
};

// Waits until the server's CPU time and database stop growing, calling
// `pump` meanwhile (to read what clients receive). Returns when the idle window began (or
// when the server was found ended), or 0 when it was not idle within
// capSeconds.
std::int64_t waitIdle(HostileServer& server, double capSeconds, const std::function<void()>& pump = {}) {
    const std::int64_t start = test::nowNs();
    ActivityWindow activity(server);
    for (;;) {
        if (pump) pump();
        activity.sample();
        if (!server.running()) return test::nowNs();
        if (activity.idle())
            return std::max(start, test::nowNs() - static_cast<std::int64_t>(kIdleWindowSeconds * 1e9));
        if (since(start) > capSeconds) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Writes `pattern` (whole records back to back) over and over for
// `durationSeconds`, as fast as the socket takes it, dropping whatever
// arrives meanwhile. Returns the bytes the socket took; ends early when the
// connection fails.
std::uint64_t flood(ProtocolClient& c, const Bytes& pattern, double durationSeconds) {
    const std::int64_t end = test::nowNs() + static_cast<std::int64_t>(durationSeconds * 1e9);
    std::uint64_t sent = 0;
    std::size_t pos = 0;
    while (!c.peerClosed()) {
        const std::int64_t left = (end - test::nowNs()) / 1000000;
        if (left <= 0) break;
        pollfd p{c.fd(), POLLIN | POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 50))) <= 0) continue;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) c.discardAvailable();
        if (p.revents & POLLOUT) {
            const long n = c.sendSome(ByteView(pattern).subspan(pos));
            if (n < 0) break;
            sent += static_cast<std::uint64_t>(n);
            pos = (pos + static_cast<std::size_t>(n)) % pattern.size();
        }
    }
    return sent;
}

// What one connection received until it went quiet.
struct Received {
    std::map<std::string, std::size_t> byWord;
    std::size_t records = 0;
    std::int64_t lastNs = 0;  // when the last record arrived; 0 when none did
    bool signedIn = false;
    std::string failure;  // the "faillog" reason
};

// Reads records until nothing arrived for kQuietSeconds while the server
// was idle, the connection or the server ended, or capSeconds passed. Sends
// "status" Online after "suclog", as a client does.
Received collect(ProtocolClient& c, HostileServer& server, const std::string& name, double capSeconds) {
    Received got;
    ActivityWindow activity(server);
    const std::int64_t start = test::nowNs();
    for (;;) {
        if (auto r = c.read(200)) {
            const std::string word(r->word());
            ++got.byWord[word];
            ++got.records;
            got.lastNs = test::nowNs();
            if (word == "suclog") {
                got.signedIn = true;
                c.send(common::StatusRecord{name, "Online"}.encode(), 5000);
            } else if (word == "faillog") {
                auto fail = common::FailLogRecord::decode(r->bytes);
                got.failure = fail ? fail->reason : "?";
            }
        } else if (c.peerClosed() || !server.running()) {
            break;
        }
        activity.sample();
        if (since(std::max(start, got.lastNs)) > kQuietSeconds && activity.idle()) break;
        if (since(start) > capSeconds) break;
    }
    return got;
}

// The (transmit, receive) queue bytes of the TCP socket with this local and
// remote port on 127.0.0.1, from /proc/net/tcp; nullopt when there is none.
std::optional<std::pair<std::uint64_t, std::uint64_t>> tcpQueues(std::uint16_t localPort,
                                                                 std::uint16_t remotePort) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state, queues;
        if (!(f >> slot >> local >> remote >> state >> queues)) continue;
        const auto lp = std::stoul(local.substr(local.find(':') + 1), nullptr, 16);
        const auto rp = std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16);
        if (lp != localPort || rp != remotePort) continue;
        const auto colon = queues.find(':');
        return std::make_pair(std::stoull(queues.substr(0, colon), nullptr, 16),
                              std::stoull(queues.substr(colon + 1), nullptr, 16));
    }
    return std::nullopt;
}

AttackRow failed(AttackRow r, const std::string& why, HostileServer* server = nullptr) {
    r.figures = "FAILED: " + why;
    r.failed = true;
    if (server) {
        r.peakMemory = peakText(server->peakKiB());
        r.server = server->state();
    }
    return r;
}

// A fresh server with the demo company and `users` seeded users, started.
bool startServer(HostileServer& server, int users, const std::string& prefix, const std::string& extraConfig,
                 std::string& error) {
    return server.prepare(users, prefix, error) && server.start(extraConfig, error);
}

// A client signed in as `name` that has sent its first "status".
std::unique_ptr<ProtocolClient> signedIn(const HostileServer& server, const std::string& name,
                                         const std::string& password, std::string& error) {
    auto c = std::make_unique<ProtocolClient>(server.port());
    if (!c->connected()) {
        error = name + ": cannot connect";
        return nullptr;
    }
    if (!c->signIn(name, password, 0, kSignInTimeoutMs)) {
        error = name + ": sign-in failed: " + c->signInError();
        return nullptr;
    }
    if (!c->send(common::StatusRecord{name, "Online"}.encode(), 5000)) {
        error = name + ": cannot send \"status\"";
        return nullptr;
    }
    return c;
}

// Row 1 and its variant: 4 "multchat" records with `members` from alice,
// then `receiver` signs in.
AttackRow offlineFanOut(const HostileOptions& o, AttackRow r, int users, const std::string& prefix,
                        const std::string& members, const std::string& receiver,
                        const std::string& password) {
    HostileServer server(o.serverBinary, o.seedBinary, o.workDir, "row" + r.row);
    std::string error;
    if (!startServer(server, users, prefix, "", error)) return failed(r, error, &server);
    auto alice = signedIn(server, "alice", "alice1", error);
    if (!alice) return failed(r, error, &server);

    common::MultChatRecord m;
    m.conversationId = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
    m.senderId = "alice";
    m.senderName = "Alice";
    m.fontColor = "clBlack";
    m.fontName = "Arial";
    m.sendTime = "2026-01-05 09:30:00";
    m.fontSize = 10;
    m.members = members;
    m.text = std::string(14000, 'x');
    Bytes record;
    try {
        record = m.encode();
    } catch (const std::exception& e) {
        return failed(r, std::string("the \"multchat\" record cannot be built: ") + e.what(), &server);
    }
    const double idleCap = std::max(60.0, 1800.0 * o.scale);
    int sent = 0;
    const std::int64_t firstSendNs = test::nowNs();
    while (sent < 4 && alice->send(record, 600000)) ++sent;
    const std::int64_t idleNs = waitIdle(server, idleCap, [&] { alice->discardAvailable(); });
    const std::uint64_t dbBytes = server.databaseBytes();
    const long long rows = server.storedRows(receiver);
    const long long allRows = server.storedRows("");
    const long peakStored = server.peakKiB();
    alice->close();

    std::string f = std::to_string(sent) + " of 4 \"multchat\" sent (" +
                    size(static_cast<double>(record.size())) + " each); ";
    f += !server.running() ? "the server ended while storing"
         : idleNs == 0     ? "server still busy after " + seconds(idleCap)
                           : "server idle " + seconds(static_cast<double>(idleNs - firstSendNs) / 1e9) +
                             " after the first was sent";
    f += "; rows stored for \"" + receiver + "\": " + grouped(rows);
    if (users > 0) f += " (" + grouped(allRows) + " in all)";
    f += "; database " + size(static_cast<double>(dbBytes));
    r.peakMemory = peakText(peakStored) + " after storing";
    if (!server.running()) {
        r.figures = f + "; the server ended before \"" + receiver + "\" signed in";
        r.server = server.state();
        return r;
    }

    ProtocolClient user(server.port());
    const std::int64_t loginNs = test::nowNs();
    if (!user.connected() || !user.sendLogin(receiver, password))
        return failed(r, receiver + ": cannot sign in", &server);
    const Received got = collect(user, server, receiver, std::max(120.0, 3600.0 * o.scale));
    f += "; then \"" + receiver + "\" signs in: ";
    if (!got.signedIn)
        f += "no \"suclog\"" + (got.failure.empty() ? std::string() : " (" + got.failure + ")") + ", ";
    const auto count = [&](const char* w) {
        const auto it = got.byWord.find(w);
        return it == got.byWord.end() ? std::size_t{0} : it->second;
    };
    f += grouped(static_cast<long long>(count("multchat"))) + " \"multchat\" received (" +
         grouped(static_cast<long long>(got.records)) + " records in all), the last " +
         seconds(got.lastNs ? static_cast<double>(got.lastNs - loginNs) / 1e9 : 0.0) + " after \"login\"";
    if (user.peerClosed()) f += "; the server closed the connection";
    if (server.running())
        f +=
            "; rows left for \"" + receiver + "\" after the sign-in: " + grouped(server.storedRows(receiver));
    r.figures = f;
    r.peakMemory += ", " + peakText(server.peakKiB()) + " in all";
    r.server = server.state();
    return r;
}

}  // namespace

AttackRow offlineFanOutToOneUser(const HostileOptions& o) {
    const int n = scaled(10000, o.scale, 1);
    std::string members;
    for (int i = 0; i < n; ++i) members += "bob\r\n";
    AttackRow r{"1",
                "alice: 4 \"multchat\" naming the signed-out \"bob\" " + grouped(n) +
                    " times, 14,000-byte text; then bob signs in",
                "", "", ""};
    return offlineFanOut(o, r, 0, "", members, "bob", "bob1");
}

AttackRow offlineFanOutToManyUsers(const HostileOptions& o) {
    // Seeded users are named 1 .. N (no prefix): 10,000 such names with their
    // CR LF fit the member list's 16-bit length, "u1".."u10000" would not.
    const int n = scaled(10000, o.scale, 1);
    std::string members;
    for (int i = 1; i <= n; ++i) members += std::to_string(i) + "\r\n";
    AttackRow r{"1b",
                "alice: 4 \"multchat\" naming " + grouped(n) +
                    " different signed-out users, 14,000-byte text; then user \"1\" signs in",
                "", "", ""};
    return offlineFanOut(o, r, n, "", members, "1", "p1");
}

AttackRow floodToUnknownReceiver(const HostileOptions& o) {
    const double duration = scaledSeconds(20, o.scale);
    AttackRow r{"3",
                "alice floods \"chat\" (4,000-byte text) to \"nobody-here\" for " + seconds(duration) +
                    "; carol signs in once a second",
                "", "", ""};
    HostileServer server(o.serverBinary, o.seedBinary, o.workDir, "row3");
    std::string error;
    if (!startServer(server, 0, "", "", error)) return failed(r, error, &server);
    auto alice = signedIn(server, "alice", "alice1", error);
    if (!alice) return failed(r, error, &server);
    const Bytes record = chat("alice", "nobody-here", std::string(4000, 'x')).encode();

    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<double> signInMs;  // guarded by mutex
    int probeFailures = 0;         // guarded by mutex
    std::string lastFailure;       // guarded by mutex
    const std::uint16_t port = server.port();
    std::thread prober([&] {
        while (!stop) {
            const std::int64_t next = test::nowNs() + 1000000000;
            ProtocolClient carol(port);
            std::string why = "cannot connect";
            const std::int64_t start = test::nowNs();
            const bool ok = carol.connected() && carol.signIn("carol", "carol1", 0, kSignInTimeoutMs).has_value();
            if (carol.connected() && !ok) why = carol.signInError();
            const double ms = static_cast<double>(test::nowNs() - start) / 1e6;
            carol.close();
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (ok) {
                    signInMs.push_back(ms);
                } else {
                    ++probeFailures;
                    lastFailure = why;
                }
            }
            while (!stop && test::nowNs() < next) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const std::int64_t floodStartNs = test::nowNs();
    const std::uint64_t sentBytes = flood(*alice, repeatedRecord(record, 16), duration);
    const double floodSeconds = since(floodStartNs);
    const bool aliceEnded = alice->peerClosed();
    stop = true;
    prober.join();
    const std::int64_t floodEndNs = test::nowNs();
    const std::int64_t idleNs =
        waitIdle(server, std::max(60.0, 1800.0 * o.scale), [&] { alice->discardAvailable(); });
    const std::uint64_t dbBytes = server.databaseBytes();
    const long long rows = server.storedRows("nobody-here");
    alice->close();

    const std::uint64_t chats = sentBytes / record.size();
    std::string f = grouped(static_cast<long long>(chats)) + " chats sent (" +
                    mib(static_cast<double>(sentBytes)) + ", " +
                    mib(static_cast<double>(sentBytes) / floodSeconds) + "/s)";
    if (aliceEnded) f += ", then the server closed alice's connection after " + seconds(floodSeconds);
    f += "; carol's sign-ins (\"login\" to \"suclog\"): median " + millis(median(signInMs)) + ", max " +
         millis(signInMs.empty() ? 0 : *std::max_element(signInMs.begin(), signInMs.end())) + " (" +
         std::to_string(signInMs.size()) + " answered";
    if (probeFailures) f += ", " + std::to_string(probeFailures) + " not: " + lastFailure;
    f += "); rows for \"nobody-here\": " + grouped(rows) + "; database " +
         size(static_cast<double>(dbBytes)) + "; ";
    f += !server.running() ? "the server ended"
         : idleNs == 0
             ? "server still busy after the flood"
             : "server idle " + seconds(static_cast<double>(idleNs - floodEndNs) / 1e9) + " after the flood";
    r.figures = f;
    r.peakMemory = peakText(server.peakKiB());
    r.server = server.state();
    return r;
}

AttackRow presenceFlood(const HostileOptions& o) {
    const int readers = scaled(300, o.scale, 2);
    const double duration = scaledSeconds(7, o.scale);
    const std::string senderName = "u" + std::to_string(readers + 1);
    const std::string receiverName = "u" + std::to_string(readers + 2);
    AttackRow r{"5",
                std::to_string(readers) + " signed-in users only read; alice floods \"status\" for " +
                    seconds(duration) + "; " + senderName + " sends \"chat\" to " + receiverName +
                    " every 100 ms",
                "", "", ""};
    HostileServer server(o.serverBinary, o.seedBinary, o.workDir, "row5");
    std::string error;
    if (!startServer(server, readers + 2, "u", "", error)) return failed(r, error, &server);

    std::vector<std::unique_ptr<ProtocolClient>> readerClients;
    for (int i = 1; i <= readers; ++i) {
        auto c = signedIn(server, "u" + std::to_string(i), "p" + std::to_string(i), error);
        if (!c) return failed(r, error, &server);
        readerClients.push_back(std::move(c));
    }
    auto sender = signedIn(server, senderName, "p" + std::to_string(readers + 1), error);
    if (!sender) return failed(r, error, &server);
    auto receiver = signedIn(server, receiverName, "p" + std::to_string(readers + 2), error);
    if (!receiver) return failed(r, error, &server);
    auto alice = signedIn(server, "alice", "alice1", error);
    if (!alice) return failed(r, error, &server);

    // The readers (and the sender, whose input is dropped) on one thread.
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> readerBytes{0};
    std::atomic<std::int64_t> lastReaderByteNs{test::nowNs()};
    std::atomic<int> readersEnded{0};
    std::thread readerThread([&] {
        std::vector<pollfd> fds;
        for (auto& c : readerClients) fds.push_back({c->fd(), POLLIN, 0});
        fds.push_back({sender->fd(), POLLIN, 0});
        while (!done) {
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].fd < 0 || !fds[i].revents) continue;
                ProtocolClient& c = i < readerClients.size() ? *readerClients[i] : *sender;
                const std::size_t n = c.discardAvailable();
                if (i < readerClients.size() && n > 0) {
                    readerBytes += n;
                    lastReaderByteNs = test::nowNs();
                }
                if (c.peerClosed()) {
                    fds[i].fd = -1;
                    if (i < readerClients.size()) ++readersEnded;
                }
            }
        }
    });
    // The receiver notes when each numbered "chat" arrives.
    const std::size_t maxProbes = static_cast<std::size_t>(duration * 10) + 20;
    std::vector<std::int64_t> sentNs(maxProbes, 0), arrivedNs(maxProbes, 0);
    std::thread receiverThread([&] {
        while (!done) {
            auto rec = receiver->read(100);
            if (!rec) {
                if (receiver->peerClosed()) break;
                continue;
            }
            if (rec->word() != "chat") continue;
            const auto c = common::ChatRecord::decode(rec->bytes);
            if (!c || c->text.rfind("probe ", 0) != 0) continue;
            const std::size_t k = std::stoul(c->text.substr(6));
            if (k < maxProbes) arrivedNs[k] = test::nowNs();
        }
    });
    const auto finish = [&] {
        done = true;
        readerThread.join();
        receiverThread.join();
    };

    // The sign-ins' own presence traffic is over before the flood starts.
    waitIdle(server, 120);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::uint64_t readerBytesBefore = readerBytes;
    ActivityWindow activity(server);
    activity.sample();
    const double cpuBefore = activity.lastCpu();
    const std::int64_t floodStart = test::nowNs();

    Bytes pattern;
    const char* presences[] = {"Busy", "Away", "Online"};
    for (int i = 0; i < 300; ++i) {
        const Bytes s = common::StatusRecord{"alice", presences[i % 3]}.encode();
        pattern.insert(pattern.end(), s.begin(), s.end());
    }
    const std::size_t statusSize = pattern.size() / 300;
    std::uint64_t aliceBytes = 0;
    std::thread flooder([&] { aliceBytes = flood(*alice, pattern, duration); });
    std::size_t probes = 0;
    while (probes < maxProbes && since(floodStart) < duration) {
        sentNs[probes] = test::nowNs();
        if (!sender->send(chat(senderName, receiverName, "probe " + std::to_string(probes)).encode(),
                             5000))
            break;
        ++probes;
        sleepUntil(floodStart + static_cast<std::int64_t>(probes) * 100000000);
    }
    flooder.join();
    const double floodSeconds = since(floodStart);
    const bool aliceEnded = alice->peerClosed();

    // Until the readers have what the server still had for them.
    const double drainCap = std::max(60.0, 600.0 * o.scale);
    const std::int64_t drainStart = test::nowNs();
    while (server.running() && since(drainStart) < drainCap) {
        activity.sample();
        if (since(lastReaderByteNs) > kQuietSeconds && activity.idle()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    activity.sample();
    const double cpuUsed = activity.lastCpu() - cpuBefore;
    const double drainSeconds = std::max(0.0, static_cast<double>(lastReaderByteNs - drainStart) / 1e9);
    finish();
    const std::uint64_t received = readerBytes - readerBytesBefore;

    std::vector<double> delays;
    std::size_t missing = 0;
    for (std::size_t k = 0; k < probes; ++k) {
        if (arrivedNs[k])
            delays.push_back(static_cast<double>(arrivedNs[k] - sentNs[k]) / 1e6);
        else
            ++missing;
    }
    std::string f = "alice sent " + size(static_cast<double>(aliceBytes)) + " (" +
                    grouped(static_cast<long long>(aliceBytes / statusSize)) + " \"status\") in " +
                    seconds(floodSeconds);
    if (aliceEnded) f += ", then the server closed her connection";
    f += "; the " + std::to_string(readers) + " readers received " + size(static_cast<double>(received)) +
         " in all (" + printf1("%.3g", aliceBytes ? static_cast<double>(received) / aliceBytes : 0.0) +
         " x what alice sent), the last " + seconds(drainSeconds) + " after the flood";
    if (readersEnded) f += ", " + std::to_string(readersEnded.load()) + " readers disconnected";
    f += "; server CPU " + seconds(cpuUsed) + "; \"chat\" " + senderName + " -> " + receiverName +
         ": median " + millis(median(delays)) + ", max " +
         millis(delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end())) + " (" +
         std::to_string(probes) + " sent";
    if (missing) f += ", " + std::to_string(missing) + " never arrived";
    f += ")";
    r.figures = f;
    r.peakMemory = peakText(server.peakKiB());
    r.server = server.state();
    return r;
}

AttackRow killDuringOfflineFlood(const HostileOptions& o) {
    const double duration = scaledSeconds(10, o.scale);
    AttackRow r{"6",
                "alice floods \"chat\" (4,000-byte text) to the signed-out bob for " + seconds(duration) +
                    "; kill -9; restart; bob signs in",
                "", "", ""};
    // Quotas far above the flood, so that only the kill can lose anything.
    const std::string config =
        "OfflineMaxItems=10000000\nOfflineMaxKB=10000000\nOfflineSenderMaxKB=100000000\n";
    HostileServer server(o.serverBinary, o.seedBinary, o.workDir, "row6");
    std::string error;
    if (!startServer(server, 0, "", config, error)) return failed(r, error, &server);
    auto alice = signedIn(server, "alice", "alice1", error);
    if (!alice) return failed(r, error, &server);
    const Bytes record = chat("alice", "bob", std::string(4000, 'x')).encode();

    const std::uint64_t sentBytes = flood(*alice, repeatedRecord(record, 16), duration);
    const bool aliveAtStop = server.running();
    server.sendSignal(SIGSTOP);
    // The kernel goes on moving and acknowledging bytes of a stopped process:
    // let the two queues settle before reading them.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto clientQueues = tcpQueues(alice->localPort(), server.port());
    const auto serverQueues = tcpQueues(server.port(), alice->localPort());
    const long peak = server.peakKiB();
    server.kill();
    alice->close();
    const std::uint64_t queued =
        (clientQueues ? clientQueues->first : 0) + (serverQueues ? serverQueues->second : 0);
    const std::uint64_t readBytes = sentBytes > queued ? sentBytes - queued : 0;
    const long long read = static_cast<long long>(readBytes / record.size());
    const long long rows = server.storedRows("bob");

    std::string f = grouped(static_cast<long long>(sentBytes / record.size())) + " chats sent (" +
                    mib(static_cast<double>(sentBytes)) + ")";
    if (!aliveAtStop) f += "; the server had ended during the flood, so the queues tell nothing";
    f += "; at the stop " + size(static_cast<double>(queued)) + " in the socket queues";
    if (!clientQueues || !serverQueues) f += " (a socket was missing from /proc/net/tcp)";
    f += "; read by the server " + grouped(read) + "; rows for bob after kill -9: " + grouped(rows);
    r.peakMemory = peakText(peak) + " before the kill";

    if (!server.start(config, error)) return failed(r, "restart: " + error, &server);
    ProtocolClient bob(server.port());
    if (!bob.connected() || !bob.sendLogin("bob", "bob1")) return failed(r, "bob: cannot sign in", &server);
    const Received got = collect(bob, server, "bob", std::max(120.0, 1800.0 * o.scale));
    const auto it = got.byWord.find("chat");
    const long long received = it == got.byWord.end() ? 0 : static_cast<long long>(it->second);
    if (!got.signedIn)
        f += "; bob got no \"suclog\"" + (got.failure.empty() ? std::string() : " (" + got.failure + ")");
    f += "; after a restart bob received " + grouped(received);
    if (server.running())
        f += " (rows left for him after the sign-in: " + grouped(server.storedRows("bob")) + ")";
    f += "; lost (read - received): " + grouped(read - received);
    r.figures = f;
    r.server = "killed; after the restart " + server.state();
    return r;
}

std::string tableHeader() {
    return "| row | attack | figures | server VmHWM | server |\n|---|---|---|---|---|\n";
}

std::string formatRow(const AttackRow& r) {
    return "| " + r.row + " | " + r.attack + " | " + r.figures + " | " +
           (r.peakMemory.empty() ? "n/a" : r.peakMemory) + " | " + (r.server.empty() ? "n/a" : r.server) +
           " |\n";
}

}  // namespace kiv::bench
