/*
 * Runs the benchmark scenarios and returns their results as table rows. Most scenarios start the
 * server as a child process on a fresh home with seeded users, then drive it from this thread with
 * a Fleet of asynchronous clients on an asio io_context. The relay scenarios run the same
 * measurement against the server and against a baseline relay, and compare the two. Fleet handlers
 * run only while runUntil or runFor pumps the io_context, so the counters the lambdas share are
 * touched from this thread only. The file relay instead uses a blocking FTP client and compares
 * its rates against a plain cp of the same file.
 */
#include "bench/kivload/Scenarios.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <asio.hpp>

#include "bench/kivload/Net.h"
#include "common/MessageRecords.h"
#include "common/SessionRecords.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Loopback.h"
#include "tests/support/ProcessFigures.h"
#include "tests/support/protocol/WireRecords.h"
#include "tests/support/TempDir.h"

namespace kiv::bench {

namespace {

using common::ByteView;
using common::Bytes;
using common::Command;
using common::CommandInfo;

// stampHex, readHex and the size check in measureLatency all write or read the 16 hex digits at
// this offset, so it must match where the encoded record's text begins.
constexpr std::size_t kTextOffset = 16 + 161;  // a "chat" record's text follows its fixed body
// chatRecord pads or cuts every text to this length, so records from it encode to one size;
// measureThroughput slices its batches by that single size.
constexpr std::size_t kChatText = 100;         // bytes of message text per relayed record

// Formats one double with a printf format; snprintf cuts anything longer than 63 characters.
std::string fmt(const char* f, double v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

// 12345678 -> "12,345,678"
std::string grouped(double v) {
    // Adding 0.5 before truncating rounds to the nearest integer: 2399.6 becomes "2400", then
    // "2,400".
    std::string digits = std::to_string(static_cast<long long>(v + 0.5));
    std::string out;
    const int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; ++i) {
        out += digits[static_cast<std::size_t>(i)];
        // A comma follows a digit when the count of digits to its right is a non-zero multiple of
        // three: for "1234567" (n=7) that is after i=0 and i=3, giving "1,234,567".
        if ((n - i - 1) % 3 == 0 && i != n - 1) out += ',';
    }
    return out;
}

// Names and passwords come from the index alone, since the seed program is given only a count of
// users.
std::string userName(int i) { return "u" + std::to_string(i); }
std::string password(int i) { return "p" + std::to_string(i); }

// ---- the programs under test ----

// KivServer on a home of its own, with `users` seeded users u1..uN.
struct KivServerRun {
    // Held by pointer so that the folder is created only when start() runs, under o.workDir.
    std::unique_ptr<test::TempDir> home;
    test::ChildProcess process;
    // All three are picked before the server starts and reach it only through config.ini.
    std::uint16_t port = 0, ftpPort = 0, udpPort = 0;
    std::string error;

    bool start(const Options& o, int users) {
        home = std::make_unique<test::TempDir>(o.workDir, "kivload-server");
        port = test::freeTcpPort();
        ftpPort = test::freeTcpPort();
        udpPort = test::freeTcpPort();
        // Writes the ports, a loopback address and large limits for file, offline and quota sizes
        // into the server's config.ini.
        std::ofstream(home->path() + "/config.ini")
            << "[Server Info]\ntcpServer=" << port << "\nftpServer=" << ftpPort << "\nudpServer=" << udpPort
            << "\nAddresses=127.0.0.1\nLimitFileTrans=0\nFtpQuotaMB=1000000\nOfflineMaxItems="
               "1000000\nOfflineMaxKB=10000000\nOfflineSenderMaxKB=100000000\n";
        // Seeding must finish before the server starts; a non-zero exit ends start() with the path
        // of the seed log in `error`.
        if (users > 0) {
            const int rc = test::runProgram({o.seedBinary, "--home", home->path(), "--users", std::to_string(users)},
                                      home->path() + "/seed.log");
            if (rc != 0) {
                error = "seeding " + std::to_string(users) + " users failed (see " + home->path() + "/seed.log)";
                return false;
            }
        }
        // Output goes to files under the "server" prefix; the server gets 30 s to accept on its
        // TCP port.
        if (!process.start({o.serverBinary, "--headless", "--home", home->path()}, home->path() + "/server") ||
            !process.waitListening(port, 30000)) {
            error = "KivServer did not start (see " + home->path() + "/server.err)";
            return false;
        }
        return true;
    }
    // A loopback endpoint for Fleet; its port is 0 until start() has picked one.
    asio::ip::tcp::endpoint endpoint() const { return {asio::ip::address_v4::loopback(), port}; }
};

// The physical-limit relay.
struct BaselineRun {
    test::ChildProcess process;
    std::uint16_t port = 0;
    std::string error;
    std::unique_ptr<test::TempDir> logs;

    // The baseline gets only a port argument and 10 s to listen; its logs go to a temp folder of
    // their own.
    bool start(const Options& o) {
        logs = std::make_unique<test::TempDir>(o.workDir, "kivload-baseline");
        port = test::freeTcpPort();
        if (!process.start({o.baselineBinary, "--port", std::to_string(port)}, logs->path() + "/baseline") ||
            !process.waitListening(port, 10000)) {
            error = "baseline_relay did not start";
            return false;
        }
        return true;
    }
    asio::ip::tcp::endpoint endpoint() const { return {asio::ip::address_v4::loopback(), port}; }
};

// ---- the event loop ----

template <class Pred>
bool runUntil(asio::io_context& io, Pred&& done, int timeoutMs) {
    // timeoutMs becomes a deadline in nanoseconds: 60000 ms gives now + 6e10 ns.
    const std::int64_t deadline = test::nowNs() + std::int64_t{timeoutMs} * 1000000;
    while (!done()) {
        if (test::nowNs() > deadline) return false;
        // Each slice is at most 20 ms, so the predicate and the deadline are checked again even
        // when no handler is ready. Callers keep a work guard on `io`; without one, an io_context
        // with no work returns at once and stops, and this loop would spin.
        io.run_one_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The timeout is one second longer than the wait, so runUntil's deadline cannot end the loop
// before `end`; the result is not used.
void runFor(asio::io_context& io, double seconds) {
    const std::int64_t end = test::nowNs() + static_cast<std::int64_t>(seconds * 1e9);
    runUntil(io, [&] { return test::nowNs() >= end; }, static_cast<int>(seconds * 1000) + 1000);
}

// Clients u<first+1> .. u<first+count> that sign in with a bounded number in
// flight. Against the baseline, "login" only names the connection and is
// answered by an "alive" header.
class Fleet {
public:
    // `login` is the encoded sign-in record, built once; startNs and doneNs bracket the span from
    // connect to the sign-in answer, which gives the sign-in latency.
    struct Client {
        std::shared_ptr<Conn> conn;
        std::string name;
        Bytes login;
        bool signedIn = false;
        std::int64_t startNs = 0, doneNs = 0;
    };

    // `baseline` decides which reply counts as a sign-in answer in record().
    Fleet(asio::io_context& io, asio::ip::tcp::endpoint ep, bool baseline)
        : m_io(io), m_ep(ep), m_baseline(baseline) {}
    // Aborts every client connection when the fleet goes away.
    ~Fleet() { closeAll(); }

    // Called for every record of every client after the sign-in handling.
    std::function<void(std::size_t, const CommandInfo*, ByteView)> onRecord;
    // Handlers capture a client's index rather than a reference, because push_back in signIn can
    // move the vector's elements.
    std::vector<Client> clients;
    // `failed` counts connect errors, closes before sign-in and refusals across every signIn call;
    // `failure` keeps only the first reason.
    std::size_t failed = 0;
    std::string failure;

    // Adds `count` clients and signs them in; true when all signed in in time.
    bool signIn(int count, std::uint8_t directoryFlag, bool sendStatus, int inflight, int timeoutMs,
                int firstUser = 1) {
        // New clients go after existing ones, and m_next is reset to `base`, so only the new ones
        // are launched.
        const std::size_t base = clients.size();
        for (int i = 0; i < count; ++i) {
            Client c;
            c.name = userName(firstUser + i);
            c.login = test::encryptedLogin(c.name, password(firstUser + i), directoryFlag);
            clients.push_back(std::move(c));
        }
        m_next = base;
        m_done = 0;
        m_sendStatus = sendStatus;
        // At most `inflight` connections start here; finished() launches each further one as an
        // earlier one resolves. With count 1000 and inflight 50, 50 start now and 950 follow one
        // by one.
        for (int i = 0; i < inflight && m_next < clients.size(); ++i) launch(m_next++);
        const std::size_t want = static_cast<std::size_t>(count);
        // m_done counts successes and failures alike, so the wait ends once every new client has
        // resolved.
        const bool ok = runUntil(m_io, [&] { return m_done >= want; }, timeoutMs);
        if (!ok && failure.empty()) failure = "sign-in timed out";
        // `failed` is not reset, so a failure in an earlier call also makes this call return
        // false.
        return ok && failed == 0;
    }

    void closeAll() {
        for (Client& c : clients)
            if (c.conn) c.conn->abort();
    }

private:
    // Reading starts in the connect handler before the login is sent. The handler looks the client
    // up again by index instead of keeping the reference `c`.
    void launch(std::size_t i) {
        Client& c = clients[i];
        c.conn = std::make_shared<Conn>(m_io);
        c.startNs = test::nowNs();
        c.conn->connect(m_ep, [this, i](const asio::error_code& ec) {
            if (ec) {
                fail("connect: " + ec.message());
                return;
            }
            Client& cl = clients[i];
            cl.conn->startReading(
                [this, i](const CommandInfo* info, ByteView rec) { record(i, info, rec); },
                [this, i] {
                    // A close counts as a failure only before sign-in; later closes are ignored.
                    if (!clients[i].signedIn) fail("connection closed before sign-in");
                });
            cl.conn->send(cl.login);
        });
    }

    void record(std::size_t i, const CommandInfo* info, ByteView rec) {
        Client& c = clients[i];
        // Only the first answer is handled; afterwards every record goes straight to onRecord. The
        // baseline answers a login with an "alive" header.
        if (!c.signedIn && info) {
            const bool answered = info->id == Command::SucLog || (m_baseline && info->id == Command::Alive);
            if (answered) {
                c.signedIn = true;
                c.doneNs = test::nowNs();
                // The optional first "status" is sent as soon as the answer arrives.
                if (m_sendStatus) c.conn->send(common::StatusRecord{c.name, "Online"}.encode());
                finished();
            } else if (info->id == Command::FailLog) {
                fail("sign-in of " + c.name + " refused");
            }
        }
        // onRecord also sees the sign-in answers, after they have been handled here.
        if (onRecord) onRecord(i, info, rec);
    }

    void fail(const std::string& why) {
        ++failed;
        if (failure.empty()) failure = why;
        finished();
    }

    // Each resolved client frees a slot for the next one not yet launched.
    void finished() {
        ++m_done;
        if (m_next < clients.size()) launch(m_next++);
    }

    asio::io_context& m_io;
    asio::ip::tcp::endpoint m_ep;
    bool m_baseline;
    bool m_sendStatus = false;
    std::size_t m_next = 0;
    std::size_t m_done = 0;
};

// Sorts v in place and takes index floor(q × size), clamped to the last element: with 1000
// samples, q=0.99 gives index 990; with 100 samples, q=0.999 gives 99. Values are in ns and come
// back in ms; an empty vector gives 0.
double percentile(std::vector<std::int64_t>& v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())));
    return static_cast<double>(v[i]) / 1e6;  // ms
}

// A "chat" record from u<from> to u<to> whose text is `text` padded to 100 bytes.
Bytes chatRecord(int from, int to, const std::string& text) {
    // Only the ids and the text vary; the other fields are fixed so that records differ only where
    // a scenario needs them to.
    common::ChatRecord c;
    c.senderId = userName(from);
    c.senderName = "Sender";
    c.receiverId = userName(to);
    c.receiverName = "Receiver";
    c.fontColor = "clBlack";
    c.fontName = "Arial";
    c.sendTime = "2024-01-01 12:00:00";
    c.fontSize = 10;
    c.text = text;
    // Shorter texts are padded with '.' and longer ones are cut, so the text is always kChatText
    // bytes.
    c.text.resize(kChatText, '.');
    return c.encode();
}

// Writes v as 16 lowercase hex digits, most significant first, over the text: v=255 gives
// "00000000000000ff". The record must hold at least kTextOffset + 16 bytes.
void stampHex(Bytes& rec, std::uint64_t v) {
    static const char* hex = "0123456789abcdef";
    for (int i = 15; i >= 0; --i) {
        rec[kTextOffset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hex[v & 15]);
        v >>= 4;
    }
}

// Reads back what stampHex wrote; only the digits 0-9 and a-f map to their values.
std::uint64_t readHex(ByteView rec) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        const char ch = static_cast<char>(rec[kTextOffset + i]);
        v = (v << 4) | static_cast<std::uint64_t>(ch <= '9' ? ch - '0' : ch - 'a' + 10);
    }
    return v;
}

// The fields are number, scenario, parameters, server, baseline, ratio and target; the error text
// goes into the server column.
Row errorRow(const std::string& number, const std::string& scenario, const std::string& error) {
    return Row{number, scenario, "", "FAILED: " + error, "", "", ""};
}

// ---- relay measurements, run against either program ----

struct Throughput {
    // Records and megabytes per second over the measured window.
    double records = 0, megabytes = 0;
    std::string error;
};

// Signs in the 2 x pairs clients of the relay scenarios and lets their
// presence settle; false with `error` set when that fails.
bool signInPairs(asio::io_context& io, Fleet& fleet, const Options& o, std::string& error) {
    // Signs in users u1..u2P with directory flag 1 and no first status, 50 in flight, within 60 s.
    // Pair p is client 2p (sender u(2p+1)) and client 2p+1 (receiver u(2p+2)).
    if (!fleet.signIn(2 * o.pairs, 1, false, 50, 60000)) {
        error = fleet.failure;
        return false;
    }
    // The 0.2 s run lets presence traffic from the sign-ins pass before measuring.
    runFor(io, 0.2);
    return true;
}

// Runs a closed loop: each pair keeps at most o.window records unanswered, and every arrival at a
// receiver frees one slot and refills its sender. Only arrivals after the warm-up are counted.
Throughput measureThroughput(const asio::ip::tcp::endpoint& ep, bool baseline, const Options& o) {
    Throughput result;
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    Fleet fleet(io, ep, baseline);
    if (!signInPairs(io, fleet, o, result.error)) return result;
    constexpr int kBatch = 64;
    // Records from chatRecord all have this size, so one record's size serves for every batch.
    const std::size_t recSize = chatRecord(1, 2, "").size();
    // Each pair gets 64 copies of its record in one buffer; refill sends a prefix of k records
    // without encoding again.
    std::vector<Bytes> batches;
    for (int p = 0; p < o.pairs; ++p) {
        Bytes one = chatRecord(2 * p + 1, 2 * p + 2, "relay");
        Bytes b;
        for (int k = 0; k < kBatch; ++k) b.insert(b.end(), one.begin(), one.end());
        batches.push_back(std::move(b));
    }
    std::vector<int> inflight(static_cast<std::size_t>(o.pairs), 0);
    std::uint64_t received = 0;
    auto refill = [&](std::size_t pair) {
        Conn& sender = *fleet.clients[2 * pair].conn;
        // Nothing is added while the sender still has bytes queued; the drained callback calls
        // refill again once the queue empties.
        if (sender.pendingBytes() > 0 || !sender.open()) return;
        // With window 100 and 70 in flight, k is min(64, 30) = 30.
        const int k = std::min(kBatch, o.window - inflight[pair]);
        if (k <= 0) return;
        sender.send(ByteView(batches[pair]).first(static_cast<std::size_t>(k) * recSize));
        inflight[pair] += k;
    };
    fleet.onRecord = [&](std::size_t i, const CommandInfo* info, ByteView) {
        // Odd indexes are receivers, and i / 2 is their pair: client 5 belongs to pair 2.
        if (i % 2 == 1 && info && info->id == Command::Chat) {
            --inflight[i / 2];
            ++received;
            refill(i / 2);
        }
    };
    for (std::size_t p = 0; p < static_cast<std::size_t>(o.pairs); ++p) {
        // The first refill primes each pair; after that, arrivals and drained queues keep it fed.
        fleet.clients[2 * p].conn->setOnDrained([&refill, p] { refill(p); });
        refill(p);
    }
    // The warm-up lasts min(1 s, half the measurement) and is not counted.
    runFor(io, std::min(1.0, o.seconds / 2));
    const std::uint64_t c0 = received;
    const std::int64_t t0 = test::nowNs();
    runFor(io, o.seconds);
    const std::uint64_t c1 = received;
    const double elapsed = static_cast<double>(test::nowNs() - t0) / 1e9;
    // Clears the callbacks: refill and the counters they reach are destroyed before `fleet`, so no
    // later handler may reach them.
    for (auto& c : fleet.clients) c.conn->setOnDrained({});
    fleet.onRecord = nullptr;
    // The rate is the count difference over the measured seconds; megabytes multiplies it by the
    // record size over 1e6.
    result.records = static_cast<double>(c1 - c0) / elapsed;
    result.megabytes = result.records * static_cast<double>(recSize) / 1e6;
    if (c1 == c0) result.error = "no record arrived";
    return result;
}

struct Latency {
    double p50 = 0, p99 = 0, p999 = 0;
    std::size_t samples = 0, sent = 0;
    std::string error;
};

// Runs an open loop: records go out at a fixed `rate`, round robin over the pairs, each stamped
// with its send time. The receiver computes the delay against the same monotonic clock.
Latency measureLatency(const asio::ip::tcp::endpoint& ep, bool baseline, const Options& o, int rate) {
    Latency result;
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    Fleet fleet(io, ep, baseline);
    if (!signInPairs(io, fleet, o, result.error)) return result;
    std::vector<Bytes> records;
    // Sixteen '0' characters reserve the text that stampHex overwrites.
    for (int p = 0; p < o.pairs; ++p) records.push_back(chatRecord(2 * p + 1, 2 * p + 2, std::string(16, '0')));
    std::vector<std::int64_t> samples;
    samples.reserve(static_cast<std::size_t>(rate * (o.seconds + 1)));
    // Records sent in the first 0.5 s count toward `received` but give no sample.
    const std::int64_t warmupEnd = test::nowNs() + 500000000;
    const std::int64_t sendEnd = warmupEnd + static_cast<std::int64_t>(o.seconds * 1e9);
    std::size_t received = 0;
    fleet.onRecord = [&](std::size_t i, const CommandInfo* info, ByteView rec) {
        // The size check keeps readHex inside the record.
        if (i % 2 == 1 && info && info->id == Command::Chat && rec.size() >= kTextOffset + 16) {
            const std::int64_t now = test::nowNs();
            const auto sentAt = static_cast<std::int64_t>(readHex(rec));
            ++received;
            if (sentAt >= warmupEnd) samples.push_back(now - sentAt);
        }
    };
    // The period is in integer nanoseconds: a rate of 1000 gives 1,000,000 ns.
    const std::int64_t period = 1000000000 / rate;
    std::int64_t next = test::nowNs();
    std::size_t seq = 0;
    asio::steady_timer timer(io);
    std::function<void()> tick = [&] {
        std::int64_t now = test::nowNs();
        // Sends every slot whose time has come. A late tick sends several records back to back,
        // which keeps the average rate, and each stamp is taken right before its send.
        while (next <= now && now < sendEnd) {
            const std::size_t pair = seq++ % records.size();
            now = test::nowNs();
            stampHex(records[pair], static_cast<std::uint64_t>(now));
            fleet.clients[2 * pair].conn->sendNow(records[pair]);
            next += period;
        }
        if (now >= sendEnd) return;
        // This treats nowNs values as nanoseconds on steady_clock's epoch.
        timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(next)));
        // The handler schedules the next tick; a wait that ends with an error code ends the chain.
        timer.async_wait([&](const asio::error_code& ec) {
            if (!ec) tick();
        });
    };
    tick();
    runUntil(io, [&] { return test::nowNs() >= sendEnd; }, static_cast<int>(o.seconds * 1000) + 5000);
    // Up to 2 s more lets records still in flight arrive; `seq` is the number sent.
    runUntil(io, [&] { return received >= seq; }, 2000);
    result.sent = seq;
    result.samples = samples.size();
    if (samples.empty()) {
        result.error = "no record arrived";
        return result;
    }
    result.p50 = percentile(samples, 0.50);
    result.p99 = percentile(samples, 0.99);
    result.p999 = percentile(samples, 0.999);
    // Losses are reported beside the percentiles and do not replace them.
    if (received < seq) result.error = std::to_string(seq - received) + " of " + std::to_string(seq) + " lost";
    return result;
}

std::string latencyText(const Latency& l) {
    // The latency shows as FAILED only when there is no sample at all; otherwise the error follows
    // the figures in parentheses.
    if (!l.error.empty() && l.samples == 0) return "FAILED: " + l.error;
    std::string s = "p50 " + fmt("%.3f", l.p50) + " ms, p99 " + fmt("%.3f", l.p99) + " ms, p99.9 " +
                    fmt("%.3f", l.p999) + " ms";
    if (!l.error.empty()) s += " (" + l.error + ")";
    return s;
}

// ---- a blocking FTP client for the file relay ----

class FtpClient {
public:
    ~FtpClient() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool connect(std::uint16_t port) {
        m_fd = dial(port);
        // Connecting succeeds only with a 220 greeting.
        return m_fd >= 0 && reply() == 220;
    }
    // Sends a command and returns the reply code (0 when the connection failed).
    int command(const std::string& line) {
        const std::string l = line + "\r\n";
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE; a partial
        // send counts as failure.
        if (::send(m_fd, l.data(), l.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(l.size())) return 0;
        return reply();
    }
    // PASV, then a connected data socket (-1 on failure).
    int passive() {
        // Reads the six numbers in the 227 reply's parentheses and uses only the last two: the
        // port is h4*256+h5, so (127,0,0,1,195,80) gives 50000.
        if (command("PASV") != 227) return -1;
        const auto open = m_last.find('(');
        int h[6] = {};
        if (open == std::string::npos ||
            std::sscanf(m_last.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]) != 6)
            return -1;
        return dial(static_cast<std::uint16_t>(h[4] * 256 + h[5]));
    }
    int reply() {
        // Lines are consumed until one with a digit first and a space fourth, which is the final
        // line of a reply; lines such as "123-..." are skipped. Bytes past it stay in m_buffer for
        // the next reply.
        for (;;) {
            const auto eol = m_buffer.find("\r\n");
            if (eol != std::string::npos) {
                const std::string line = m_buffer.substr(0, eol);
                m_buffer.erase(0, eol + 2);
                if (line.size() >= 4 && line[3] == ' ' && std::isdigit(static_cast<unsigned char>(line[0]))) {
                    m_last = line;
                    return std::atoi(line.substr(0, 3).c_str());
                }
                continue;
            }
            char b[4096];
            const ssize_t n = ::recv(m_fd, b, sizeof b, 0);
            // A close, an error or the 60 s timeout makes the reply 0.
            if (n <= 0) return 0;
            m_buffer.append(b, static_cast<std::size_t>(n));
        }
    }
    const std::string& last() const { return m_last; }

    // Only 127.0.0.1: the relay announces that address and nothing else is a target.
    static int dial(std::uint16_t port) {
        test::LoopbackOptions plain;
        // Nagle's algorithm stays on for these sockets.
        plain.noDelay = false;
        const int fd = test::connectToLoopback(port, plain);
        if (fd < 0) return -1;
        // With 60 s timeouts, a stalled server makes recv or send fail instead of blocking
        // forever.
        timeval tv{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        return fd;
    }

private:
    int m_fd = -1;
    std::string m_buffer;
    std::string m_last;
};

// Each pump call allocates a 256 KiB buffer.
constexpr std::size_t kCopyBuffer = 256 * 1024;

// Copies everything from one descriptor to another; false on a failure.
bool pump(int from, int to) {
    std::vector<char> buf(kCopyBuffer);
    for (;;) {
        const ssize_t n = ::read(from, buf.data(), buf.size());
        if (n == 0) return true;
        if (n < 0) return false;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buf.data() + done, static_cast<std::size_t>(n - done));
            if (w <= 0) return false;
            done += w;
        }
    }
}

}  // namespace

// ---- the scenarios ----

std::vector<Row> signInStorm(const Options& o) {
    std::vector<Row> rows;
    // Each directory size gets a fresh server seeded with max(d, clients) users.
    for (int d : o.directories) {
        const std::string params = "N=" + grouped(o.clients) + " D=" + grouped(d) + ", " +
                                   std::to_string(o.signInFlight) + " in flight, directory text, first status";
        KivServerRun server;
        if (!server.start(o, std::max(d, o.clients))) {
            rows.push_back(errorRow("1", "sign-in storm", server.error));
            continue;
        }
        asio::io_context io;
        auto guard = asio::make_work_guard(io);
        Fleet fleet(io, server.endpoint(), false);
        const std::int64_t t0 = test::nowNs();
        // The CPU time of the server and of this process is taken around the sign-in storm only.
        const double serverCpu0 = test::cpuSeconds(server.process.pid());
        const double ownCpu0 = test::cpuSeconds(::getpid());
        // Directory flag 0 with a first "status" after each sign-in, within 120 s.
        const bool ok = fleet.signIn(o.clients, 0, true, o.signInFlight, 120000);
        const double serverCpu = test::cpuSeconds(server.process.pid()) - serverCpu0;
        const double ownCpu = test::cpuSeconds(::getpid()) - ownCpu0;
        // The storm ends at the latest doneNs of a signed-in client: 10,000 sign-ins ending 4 s
        // after t0 give 2,500/s.
        std::int64_t last = t0;
        std::vector<std::int64_t> latencies;
        for (const auto& c : fleet.clients) {
            if (!c.signedIn) continue;
            last = std::max(last, c.doneNs);
            latencies.push_back(c.doneNs - c.startNs);
        }
        const double seconds = static_cast<double>(last - t0) / 1e9;
        const double rate = static_cast<double>(latencies.size()) / seconds;
        Row r{"1", "sign-in storm", params, "", "-", "-", ""};
        r.server = grouped(rate) + " sign-ins/s, p99 " + fmt("%.1f", percentile(latencies, 0.99)) + " ms, all in " +
                   fmt("%.2f", seconds) + " s (CPU: server " + fmt("%.2f", serverCpu) + " s, kivload " +
                   fmt("%.2f", ownCpu) + " s)";
        if (!ok) r.server = "FAILED: " + fleet.failure + " (" + r.server + ")";
        // Small directories (d ≤ 1000) are judged by rate, larger ones by total time.
        r.target = d <= 1000 ? "≥ 2,400/s: " + std::string(ok && rate >= 2400 ? "met" : "NOT met")
                             : "all in ≤ 5 s: " + std::string(ok && seconds <= 5 ? "met" : "NOT met");
        fleet.closeAll();
        server.process.stop();
        rows.push_back(r);
    }
    return rows;
}

std::vector<Row> idleSessions(const Options& o) {
    KivServerRun server;
    if (!server.start(o, o.idleSessions)) return {errorRow("2", "idle sessions", server.error)};
    // The 0.5 s pause lets the server settle before the memory figure it is compared with.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long before = test::residentKiB(server.process.pid());
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    Fleet fleet(io, server.endpoint(), false);
    // Runs 200 sign-ins in flight with a 300 s limit.
    const bool ok = fleet.signIn(o.idleSessions, 1, false, 200, 300000);
    // Let the server finish writing what the sign-ins queued.
    runFor(io, 1.0);
    const long after = test::residentKiB(server.process.pid());
    // Growth over N: (180,000 − 100,000) KiB over 10,000 sessions gives 8 KiB.
    const double perSession = static_cast<double>(after - before) / o.idleSessions;
    Row r{"2", "idle sessions", "N=" + grouped(o.idleSessions) + " signed in (re-sign-in flag), held", "", "-", "-", ""};
    r.server = fmt("%.2f", perSession) + " KiB/session (RSS " + fmt("%.1f", before / 1024.0) + " → " +
               fmt("%.1f", after / 1024.0) + " MiB)";
    if (!ok) r.server = "FAILED: " + fleet.failure + " (" + r.server + ")";
    // A plain "met" needs at least 10,000 sessions; a smaller N can only give "met at this N".
    r.target = "≤ 8 KiB with " + grouped(o.idleSessions) + ": " +
               std::string(ok && perSession <= 8 && o.idleSessions >= 10000 ? "met"
                           : ok && perSession <= 8                           ? "met at this N"
                                                                             : "NOT met");
    // Stop the server while the clients are still connected: it closes every
    // session itself, which is the path a real shutdown takes.
    server.process.stop();
    fleet.closeAll();
    return {r};
}

std::vector<Row> relay(const Options& o, bool throughput, bool latency) {
    std::vector<Row> rows;
    KivServerRun server;
    BaselineRun baseline;
    // Both programs stay up across all measurements; each measurement builds its own io_context
    // and fleet.
    if (!server.start(o, 2 * o.pairs)) return {errorRow("3", "relay", server.error)};
    if (!baseline.start(o)) return {errorRow("3", "relay", baseline.error)};
    if (throughput) {
        const Throughput s = measureThroughput(server.endpoint(), false, o);
        const Throughput b = measureThroughput(baseline.endpoint(), true, o);
        Row r{"3", "relay throughput", "P=" + std::to_string(o.pairs) + " pairs, 100-byte text, window " +
                                          std::to_string(o.window) + ", " + fmt("%g", o.seconds) + " s",
              "", "", "", ""};
        r.server = s.error.empty() ? grouped(s.records) + " rec/s, " + fmt("%.1f", s.megabytes) + " MB/s"
                                   : "FAILED: " + s.error;
        r.baseline = b.error.empty() ? grouped(b.records) + " rec/s, " + fmt("%.1f", b.megabytes) + " MB/s"
                                     : "FAILED: " + b.error;
        // The ratio is 0 when the baseline delivered nothing.
        const double ratio = b.records > 0 ? s.records / b.records : 0;
        r.ratio = fmt("%.2f", ratio);
        r.target = "≥ 140,000 and ≥ 0.7: " +
                   std::string(s.error.empty() && s.records >= 140000 && ratio >= 0.7 ? "met" : "NOT met");
        rows.push_back(r);
    }
    if (latency) {
        for (int rate : o.rates) {
            const Latency s = measureLatency(server.endpoint(), false, o, rate);
            const Latency b = measureLatency(baseline.endpoint(), true, o, rate);
            Row r{"4", "relay latency", "R=" + grouped(rate) + " rec/s over " + std::to_string(o.pairs) +
                                            " pairs, " + fmt("%g", o.seconds) + " s",
                  latencyText(s), latencyText(b), "", ""};
            // The ratio column holds the p50 difference, server minus baseline.
            r.ratio = "p50 " + fmt("%+.3f", s.p50 - b.p50) + " ms";
            r.target = "p50 ≤ baseline + 0.1 ms: " +
                       std::string(s.samples > 0 && s.p50 <= b.p50 + 0.1 ? "met" : "NOT met");
            rows.push_back(r);
        }
    }
    server.process.stop();
    baseline.process.stop();
    return rows;
}

std::vector<Row> presenceFanOut(const Options& o) {
    KivServerRun server;
    // Every status is expected at each of the n clients, the sender included, so n statuses give n
    // × n deliveries.
    const int n = o.clients;
    if (!server.start(o, n)) return {errorRow("5", "presence fan-out", server.error)};
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    Fleet fleet(io, server.endpoint(), false);
    Row r{"5", "presence fan-out", "N=" + grouped(n) + ", each sends one \"status\" at once", "", "-", "-", "-"};
    if (!fleet.signIn(n, 1, false, o.signInFlight, 120000)) {
        r.server = "FAILED: " + fleet.failure;
        return {r};
    }
    // The counter starts only after this pause, so presence traffic from the sign-ins is not
    // counted.
    runFor(io, 0.5);
    std::uint64_t deliveries = 0;
    fleet.onRecord = [&](std::size_t, const CommandInfo* info, ByteView) {
        if (info && info->id == Command::Status) ++deliveries;
    };
    // With n = 1000, expected is 1,000,000.
    const std::uint64_t expected = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n);
    const std::int64_t t0 = test::nowNs();
    for (auto& c : fleet.clients) c.conn->send(common::StatusRecord{c.name, "Away"}.encode());
    const bool ok = runUntil(io, [&] { return deliveries >= expected; }, 120000);
    const double seconds = static_cast<double>(test::nowNs() - t0) / 1e9;
    r.server = grouped(static_cast<double>(deliveries) / seconds) + " deliveries/s (" + grouped(deliveries) +
               " in " + fmt("%.2f", seconds) + " s)";
    if (!ok) r.server = "FAILED: " + grouped(deliveries) + " of " + grouped(expected) + " arrived";
    server.process.stop();
    fleet.closeAll();
    return {r};
}

std::vector<Row> offlineStore(const Options& o) {
    KivServerRun server;
    // Two users: u1 sends, and u2 stays signed out until the store is written.
    const int k = o.offlineItems;
    Row r{"6", "offline store", "K=" + grouped(k) + " \"chat\" records to a signed-out user, then its sign-in", "",
          "-", "-", ""};
    if (!server.start(o, 2)) return {errorRow("6", "offline store", server.error)};
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    Fleet sender(io, server.endpoint(), false);
    if (!sender.signIn(1, 1, false, 1, 10000, 1)) {
        r.server = "FAILED: " + sender.failure;
        return {r};
    }
    runFor(io, 0.2);
    bool markerBack = false;
    // The "Busy" status coming back is the marker that the server has handled every record before
    // it.
    sender.onRecord = [&](std::size_t, const CommandInfo* info, ByteView rec) {
        if (info && info->id == Command::Status && common::StatusRecord::decode(rec)->presence == "Busy") markerBack = true;
    };
    Bytes all;
    for (int i = 1; i <= k; ++i) {
        char seq[32];
        // Texts are "seq " plus a 10-digit zero-padded number, so the replay order can be checked.
        std::snprintf(seq, sizeof seq, "seq %010d ", i);
        const Bytes one = chatRecord(1, 2, seq);
        all.insert(all.end(), one.begin(), one.end());
    }
    const std::int64_t t0 = test::nowNs();
    // All K records go out in one send.
    sender.clients[0].conn->send(all);
    // The sender's own "status" comes back once the server has handled every
    // record before it: by then every item is queued for the store.
    sender.clients[0].conn->send(common::StatusRecord{userName(1), "Busy"}.encode());
    if (!runUntil(io, [&] { return markerBack; }, 120000)) {
        r.server = "FAILED: the server did not take the records";
        return {r};
    }
    // A second fleet on the same io_context signs in u2 later (firstUser 2).
    Fleet receiver(io, server.endpoint(), false);
    int got = 0, outOfOrder = 0;
    std::int64_t lastAt = 0;
    receiver.onRecord = [&](std::size_t, const CommandInfo* info, ByteView rec) {
        if (!info || info->id != Command::Chat) return;
        const auto c = common::ChatRecord::decode(rec);
        // Only records flagged as offline replays count.
        if (!c || c->offline != 1) return;
        ++got;
        // atoi skips the 4 characters of "seq "; a record is in order when the i-th one replayed
        // carries i.
        if (std::atoi(c->text.c_str() + 4) != got) ++outOfOrder;
        lastAt = test::nowNs();
    };
    // The store is written before the sign-in is answered: the sign-in's
    // database work is queued behind it on the same database thread.
    const bool signedIn = receiver.signIn(1, 1, false, 1, 120000, 2);
    // Storing is timed from the first send to u2's sign-in answer, and replay from that answer to
    // the last record.
    const std::int64_t t2 = receiver.clients[0].doneNs;
    const bool all_ = signedIn && runUntil(io, [&] { return got >= k; }, 120000);
    // Records beyond K would raise `got` during this extra 0.2 s and break got == k.
    runFor(io, 0.2);  // anything beyond K would show here
    const double storeSeconds = static_cast<double>(t2 - t0) / 1e9;
    const double replaySeconds = static_cast<double>(lastAt - t2) / 1e9;
    r.server = "stored " + grouped(k / storeSeconds) + "/s (" + fmt("%.2f", storeSeconds) + " s), replayed " +
               grouped(k / replaySeconds) + "/s (" + fmt("%.3f", replaySeconds) + " s), " + std::to_string(got) +
               " of " + std::to_string(k) + (outOfOrder == 0 && got == k ? " in order" : " NOT all in order");
    if (!all_) r.server = "FAILED: " + std::to_string(got) + " of " + std::to_string(k) + " replayed";
    r.target = "replay ≤ 1 s: " + std::string(all_ && got == k && outOfOrder == 0 && replaySeconds <= 1 ? "met"
                                                                                                      : "NOT met");
    server.process.stop();
    return {r};
}

std::vector<Row> fileRelay(const Options& o) {
    Row r{"7", "file relay", "", "", "", "", ""};
    // MiB is used for the parameter text and MB (1e6 bytes) for the rates.
    const double mib = static_cast<double>(o.fileBytes) / (1 << 20);
    r.parameters = fmt("%.0f", mib) + " MiB up and down through FTP; baseline: cp of the same file";
    KivServerRun server;
    if (!server.start(o, 1)) return {errorRow("7", "file relay", server.error)};
    const std::string dir = server.home->path();
    const std::string source = dir + "/source.bin";
    {
        // Data that no layer could compress or deduplicate.
        std::ofstream out(source, std::ios::binary);
        // A block is 1<<17 words (1 MiB), refilled by xorshift steps; the last write is cut to the
        // bytes left.
        std::vector<std::uint64_t> block(1 << 17);
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (std::int64_t written = 0; written < o.fileBytes;) {
            for (auto& w : block) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                w = x;
            }
            const std::int64_t n = std::min<std::int64_t>(o.fileBytes - written, static_cast<std::int64_t>(block.size() * 8));
            out.write(reinterpret_cast<const char*>(block.data()), n);
            written += n;
        }
    }
    const double mb = static_cast<double>(o.fileBytes) / 1e6;
    // cp: the disk's own figure for reading and writing this file.
    const std::int64_t c0 = test::nowNs();
    // cp gives the time to read and write this file on the same disk; the copy is removed right
    // after.
    const int cpStatus = test::runProgram({"/bin/cp", source, dir + "/copy.bin"});
    const double cpSeconds = static_cast<double>(test::nowNs() - c0) / 1e9;
    std::filesystem::remove(dir + "/copy.bin");
    if (cpStatus != 0) return {errorRow("7", "file relay", "cp failed")};

    const std::string remote = "/{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
    FtpClient ftp;
    // Expects the replies 220, 331, 230 and 200 in turn; the first mismatch ends with the last
    // reply's text.
    if (!ftp.connect(server.ftpPort) || ftp.command("USER " + userName(1)) != 331 ||
        ftp.command("PASS " + password(1)) != 230 || ftp.command("TYPE I") != 200)
        return {errorRow("7", "file relay", "FTP sign-in failed: " + ftp.last())};

    double upSeconds = 0, downSeconds = 0;
    {
        // The data connection opens before STOR, so the timing includes waiting for the 150 reply.
        const int data = ftp.passive();
        const int in = ::open(source.c_str(), O_RDONLY);
        const std::int64_t t0 = test::nowNs();
        if (data < 0 || in < 0 || ftp.command("STOR " + remote) != 150)
            return {errorRow("7", "file relay", "upload refused: " + ftp.last())};
        const bool sent = pump(in, data);
        ::close(in);
        ::close(data);
        // Closing the data socket marks the end of the upload; only then does the 226 reply come.
        if (!sent || ftp.reply() != 226) return {errorRow("7", "file relay", "upload failed: " + ftp.last())};
        upSeconds = static_cast<double>(test::nowNs() - t0) / 1e9;
    }
    const std::string fetched = dir + "/fetched.bin";
    {
        const int data = ftp.passive();
        const int out = ::open(fetched.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::int64_t t0 = test::nowNs();
        if (data < 0 || out < 0 || ftp.command("RETR " + remote) != 150)
            return {errorRow("7", "file relay", "download refused: " + ftp.last())};
        // The download runs until the server closes the data connection.
        const bool got = pump(data, out);
        ::close(out);
        ::close(data);
        if (!got || ftp.reply() != 226) return {errorRow("7", "file relay", "download failed: " + ftp.last())};
        downSeconds = static_cast<double>(test::nowNs() - t0) / 1e9;
    }
    ftp.command("QUIT");
    std::error_code ec;
    // Only the size is compared, not the content.
    const bool same = std::filesystem::file_size(fetched, ec) == static_cast<std::uintmax_t>(o.fileBytes);
    const double up = mb / upSeconds, down = mb / downSeconds, cp = mb / cpSeconds;
    r.server = "up " + fmt("%.0f", up) + " MB/s, down " + fmt("%.0f", down) + " MB/s" + (same ? "" : " (SIZE DIFFERS)");
    r.baseline = "cp " + fmt("%.0f", cp) + " MB/s";
    // The target uses the slower of the two directions.
    const double ratio = std::min(up, down) / cp;
    r.ratio = "up " + fmt("%.2f", up / cp) + ", down " + fmt("%.2f", down / cp);
    r.target = "≥ 0.5 of cp: " + std::string(same && ratio >= 0.5 ? "met" : "NOT met");
    server.process.stop();
    return {r};
}

}  // namespace kiv::bench
