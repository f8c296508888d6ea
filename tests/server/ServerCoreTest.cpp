// The server core in-process with small limits (a stuck reader, a record that
// stops half-way), and the concurrency test against the real program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "common/MessageRecords.h"
#include "common/StringCipher.h"
#include "server/core/ServerCore.h"
#include "ManualClock.h"
#include "ServerFixture.h"
#include "WireRecords.h"

using namespace kiv::common;
using namespace kiv::server;
using kiv::test::ProtocolClient;
using kiv::test::waitUntil;

namespace {

class RecordingObserver : public ServerObserver {
public:
    void logLine(const std::string& line) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        lines.push_back(line);
    }
    void onlineCountChanged(std::size_t n) override { count = n; }
    void diagnostic(const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        diagnostics.push_back(text);
    }
    // Whether a diagnostic holding `text` has been reported.
    bool diagnosed(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::any_of(diagnostics.begin(), diagnostics.end(),
                           [&](const std::string& d) { return d.find(text) != std::string::npos; });
    }
    std::mutex m_mutex;
    std::vector<std::string> lines;
    std::vector<std::string> diagnostics;
    std::atomic<std::size_t> count{0};
};

class CoreTest : public kiv::test::ServerFixture {
protected:
    void startCore(ServerCore::Options options, const std::string& extraConfig = "") {
        m_port = kiv::test::freeTcpPort();
        kiv::test::writeFile(m_home.file("config.ini"), "[Server Info]\ntcpServer=" + std::to_string(m_port) +
                                                            "\nftpServer=" + std::to_string(kiv::test::freeTcpPort()) +
                                                            "\nudpServer=" + std::to_string(kiv::test::freeTcpPort()) +
                                                            "\nAddresses=127.0.0.1\n" + extraConfig);
        m_core = std::make_unique<ServerCore>(m_home.path(), m_observer, options);
        auto init = m_core->initialize();
        ASSERT_TRUE(init.ok()) << init.error();
        auto started = m_core->start();
        ASSERT_TRUE(started.ok()) << started.error();
    }
    std::unique_ptr<ProtocolClient> client(const std::string& name) {
        auto c = std::make_unique<ProtocolClient>(m_port);
        EXPECT_TRUE(c->signIn(name, name + "1"));
        return c;
    }
    // The number of items in the offline store.
    std::size_t storedItems() {
        auto items = m_core->database().run("", [](ServerDatabase& db) { return db.allItems(); });
        return items.ok() ? items.value().size() : 0;
    }
    void TearDown() override { m_core.reset(); }

    RecordingObserver m_observer;
    kiv::test::ManualClock m_clock;  // for the tests that pass it to the core, which it outlives
    std::unique_ptr<ServerCore> m_core;
    std::uint16_t m_port = 0;
};

TEST_F(CoreTest, AStuckReaderIsClosedAndNothingIsLost) {
    startCore({}, "QueueKB=64\nOfflineMaxItems=100000\nOfflineMaxKB=100000\n");
    auto stuck = std::make_unique<ProtocolClient>(m_port, 4096);  // signs in, then never reads
    ASSERT_TRUE(stuck->signIn("bob", "bob1"));
    auto alice = client("alice");
    const std::string text(1000, 'x');
    const int total = 10000;
    for (int i = 0; i < total; ++i) ASSERT_TRUE(alice->send(ChatRecord{"alice", "Alice", "bob", "Bob", "", "", "t", 0,
                                                                       0, 0, 0, 0, std::to_string(i) + ":" + text}
                                                                .encode()));
    alice->send(encodeAlive());
    // Everything bob's old connection received before it was closed...
    std::set<int> seen;
    int duplicates = 0;
    auto collect = [&](ProtocolClient& c, int timeoutMs) {
        while (auto r = c.read(timeoutMs)) {
            if (r->word() != "chat") continue;
            const auto chat = ChatRecord::decode(r->bytes);
            ASSERT_TRUE(chat);
            const int n = std::stoi(chat->text.substr(0, chat->text.find(':')));
            if (!seen.insert(n).second) ++duplicates;
        }
    };
    // The server gives up on bob's old connection once its outgoing queue
    // is full; only then is it read.
    ASSERT_TRUE(waitUntil([&] { return m_observer.diagnosed("; connection closed"); }, 30000));
    collect(*stuck, 3000);
    EXPECT_TRUE(stuck->peerClosed());
    const std::size_t live = seen.size();
    // bob signs in again once the server has handled all of alice's records
    // (delivered or stored): his new connection, as small a queue, is not to
    // meet the flood.
    EXPECT_TRUE(waitUntil([&] { return live + storedItems() == static_cast<std::size_t>(total); }, 30000))
        << live << " arrived live, " << storedItems() << " stored";
    EXPECT_LT(live, static_cast<std::size_t>(total));
    // ...and the rest at the next sign-in.
    auto again = client("bob");
    collect(*again, 5000);
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(total))
        << live << " arrived live; left in the store: "
        << m_core->database().run("", [](ServerDatabase& db) { return db.allItems(); }).value().size();
    // alice was never disturbed.
    alice->send(ChatRecord{"alice", "A", "alice", "A", "", "", "t", 0, 0, 0, 0, 0, "self"}.encode());
    EXPECT_TRUE(alice->readWord("chat"));
}

TEST_F(CoreTest, TwoSendersFillingASlowReaderNeverCutEachOthersRecords) {
    // Relays are written from the sender's thread while the receiver's socket
    // has room, and queued when it is full: records of two senders on two
    // network threads, of sizes that make the socket take them in part, must
    // reach a receiver that reads late whole, exact and in each sender's order.
    ServerCore::Options o;
    o.networkThreads = 2;
    startCore(o);
    auto bob = std::make_unique<ProtocolClient>(m_port, 4096);
    ASSERT_TRUE(bob->signIn("bob", "bob1"));
    auto alice = client("alice");
    auto carol = client("carol");
    constexpr int kEach = 1500;
    auto text = [](const std::string& from, int i) {
        return from + ":" + std::to_string(i) + ":" + std::string(static_cast<std::size_t>(i * 7919 % 4000), 'x');
    };
    auto burst = [&](ProtocolClient& c, const std::string& from) {
        for (int i = 0; i < kEach; i += 50) {
            Bytes b;
            for (int k = i; k < i + 50; ++k) {
                const Bytes r = ChatRecord{from, from, "bob", "Bob", "", "", "t", 0, 0, 0, 0, 0, text(from, k)}.encode();
                b.insert(b.end(), r.begin(), r.end());
            }
            ASSERT_TRUE(c.send(b));
        }
    };
    std::thread a([&] { burst(*alice, "alice"); });
    std::thread c([&] { burst(*carol, "carol"); });
    // Reading with pauses while they send: the socket fills and drains
    // again and again, and the writes of both kinds meet.
    std::map<std::string, int> next{{"alice", 0}, {"carol", 0}};
    for (int seen = 0; next["alice"] + next["carol"] < 2 * kEach; ++seen) {
        if (seen % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto r = bob->read(5000);
        ASSERT_TRUE(r) << "stopped after alice " << next["alice"] << ", carol " << next["carol"];
        if (r->word() != "chat") continue;
        const auto chat = ChatRecord::decode(r->bytes);
        ASSERT_TRUE(chat);
        int& n = next[chat->senderId];
        ASSERT_TRUE(chat->text == text(chat->senderId, n))
            << "expected " << chat->senderId << " #" << n << ", got " << chat->text.substr(0, 16);
        ++n;
    }
    a.join();
    c.join();
    EXPECT_FALSE(bob->peerClosed());
}

TEST_F(CoreTest, ARecordThatStopsHalfWayIsTimedOut) {
    ServerCore::Options o;
    o.sessionLimits.readTimeout = std::chrono::milliseconds(400);
    startCore(o);
    ProtocolClient idle(m_port);     // nothing sent: an idle connection stays
    ProtocolClient half(m_port);
    half.send(ByteView(kiv::test::recordHeader("chat", 0)).first(5));  // the word and no more
    EXPECT_TRUE(half.waitClosed(3000));
    EXPECT_FALSE(idle.waitClosed(200));
    ProtocolClient bigClaim(m_port);
    Bytes chat = ChatRecord{}.encode();
    kiv::test::setTailLength(chat, 0, 65535);  // announces a long text, sends none of it
    bigClaim.send(chat);
    EXPECT_TRUE(bigClaim.waitClosed(3000));
    EXPECT_TRUE(waitUntil([&] { return m_core->onlineCount() == 1; }))
        << m_core->onlineCount() << " connections; only the idle one should be left";
}

// Connections that never sign in are closed once the sign-in time-out has
// passed on the server's clock, and only so many are accepted from one address.
TEST_F(CoreTest, ConnectionsThatNeverSignInAreBounded) {
    using namespace std::chrono_literals;
    ServerCore::Options o;
    o.timeoutClock = m_clock.timeoutClock();
    startCore(o, "SignInTimeout=3\nMaxUnsignedPerAddress=3\n");
    std::vector<std::unique_ptr<ProtocolClient>> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<ProtocolClient>(m_port));
    ProtocolClient fourth(m_port);
    EXPECT_TRUE(fourth.waitClosed(2000));  // refused at once
    ProtocolClient other(m_port, 0, "127.0.0.2");
    auto suc = other.signIn("bob", "bob1");  // another address still gets in
    ASSERT_TRUE(suc);
    // The online list holds the three that wait, and not the refused one.
    std::string waiting;
    for (int i = 0; i < 3; ++i) waiting += "New sign in\tOffline\r\n";
    EXPECT_EQ(suc->onlineListText, waiting + "bob\tOffline\r\n");
    m_clock.advance(2s);
    EXPECT_FALSE(idle[0]->waitClosed(200)) << "closed before its time";
    // A connection's deadline is set when the server starts serving it,
    // which the test cannot see: the clock moves on until it has passed.
    for (auto& c : idle) {
        bool closed = false;
        for (int i = 0; i < 30 && !closed; ++i) {
            m_clock.advance(2s);
            closed = c->waitClosed(100);
        }
        EXPECT_TRUE(closed);
    }
    EXPECT_FALSE(other.peerClosed());
    EXPECT_TRUE(other.quiet(300) || !other.peerClosed());
}

TEST_F(CoreTest, StartStopAndTheConsoleEvents) {
    startCore({});
    auto alice = client("alice");
    ProtocolClient stranger(m_port);
    EXPECT_TRUE(waitUntil([&] { return m_observer.count == 2; })) << m_observer.count << " connections counted";
    EXPECT_TRUE(m_core->disconnectClient(1));  // the first connection: alice
    auto kik = alice->readWord("kikout");
    ASSERT_TRUE(kik);
    EXPECT_EQ(KikOutRecord::decode(kik->bytes)->reason, "You are disconnected by server.");
    m_core->stop();
    EXPECT_FALSE(m_core->running());
    EXPECT_EQ(m_core->onlineCount(), 0u);
    EXPECT_TRUE(stranger.waitClosed());
    ASSERT_TRUE(m_core->start().ok());
    auto back = client("alice");
    std::lock_guard<std::mutex> lock(m_observer.m_mutex);
    ASSERT_GE(m_observer.lines.size(), 5u);
    EXPECT_NE(m_observer.lines[0].find(" Server started."), std::string::npos);
    EXPECT_EQ(std::count_if(m_observer.lines.begin(), m_observer.lines.end(),
                            [](const std::string& l) { return l.find(" Server stoped") != std::string::npos; }),
              1);
}

TEST_F(CoreTest, ChangingEncryptionConvertsStoredTextsOnce) {
    startCore({});
    {
        auto alice = client("alice");
        alice->send(ChatRecord{"alice", "A", "carol", "C", "", "", "t", 0, 0, 0, 0, 0, "secret plan"}.encode());
        MultChatRecord m;
        m.senderId = "alice";
        m.members = "carol\r\n";
        m.text = "multi";
        alice->send(m.encode());
        alice->send(FileSendRecord{"alice", "A", "carol", "C", "note", "t", "f", "{G}"}.encode());
        alice->send(encodeAlive());
        ASSERT_TRUE(waitUntil([&] { return storedItems() == 3; })) << storedItems() << " items stored";
    }
    m_core->stop();
    m_core->settings().encryptMsg = false;  // the admin unchecks "Encrypt message"
    ASSERT_TRUE(m_core->start().ok());
    EXPECT_NE(kiv::test::readFile(m_home.file("config.ini")).find("EncryptMsg=0"), std::string::npos);
    auto items = m_core->database().run("", [](ServerDatabase& db) { return db.allItems(); });
    ASSERT_TRUE(items.ok());
    ASSERT_EQ(items.value().size(), 3u);
    const StringCipher cipher;
    // Stored texts were taken as they came (plain); "decrypting" leaves
    // non-cipher text alone, and file notes are never touched.
    EXPECT_EQ(items.value()[0].msg, "secret plan");
    m_core->stop();
    m_core->settings().encryptMsg = true;
    ASSERT_TRUE(m_core->start().ok());
    items = m_core->database().run("", [](ServerDatabase& db) { return db.allItems(); });
    EXPECT_EQ(items.value()[0].msg, cipher.encrypt("secret plan"));
    EXPECT_EQ(items.value()[1].msg, cipher.encrypt("multi"));
    EXPECT_EQ(items.value()[2].msg, "note");
    EXPECT_NE(kiv::test::readFile(m_home.file("config.ini")).find("EncryptMsg=-1"), std::string::npos);
    // A second Stop/Start converts nothing more.
    m_core->stop();
    ASSERT_TRUE(m_core->start().ok());
    items = m_core->database().run("", [](ServerDatabase& db) { return db.allItems(); });
    EXPECT_EQ(items.value()[0].msg, cipher.encrypt("secret plan"));
}

// "Encrypt message" turned on with stored plain texts at the size limit: a
// text whose cipher text would not fit in a record stays plain and is still
// delivered, with the others encrypted and the server serving on.
TEST_F(CoreTest, EncryptionTurnedOnWithLongStoredTexts) {
    const CodePage& exact = CodePage::bytes();
    startCore({});
    ChatRecord longText{"alice", "A", "carol", "C", "", "", "t", 0, 0, 0, 0, 0, std::string(65535, 'x')};
    ChatRecord shortText{"alice", "A", "carol", "C", "", "", "t", 0, 0, 0, 0, 0, "caf\xE9"};
    {
        auto alice = client("alice");
        alice->send(longText.encode(exact));
        alice->send(shortText.encode(exact));
        alice->send(encodeAlive());
        ASSERT_TRUE(waitUntil([&] { return storedItems() == 2; })) << storedItems() << " items stored";
    }
    m_core->stop();
    m_core->settings().encryptMsg = false;
    ASSERT_TRUE(m_core->start().ok());
    m_core->stop();
    m_core->settings().encryptMsg = true;
    ASSERT_TRUE(m_core->start().ok());
    auto carol = client("carol");
    auto first = carol->readWord("chat");
    auto second = carol->readWord("chat");
    ASSERT_TRUE(first && second);
    longText.offline = shortText.offline = 1;
    EXPECT_TRUE(first->bytes == longText.encode(exact));
    shortText.text = StringCipher().encryptBytes("caf\xE9");
    EXPECT_EQ(second->bytes, shortText.encode(exact));
    auto dave = client("dave");  // still serving
}

// 50 clients relay to each other at once while some receivers sign out and in
// again. Every record read is whole; every record sent while its receiver was
// signed out arrives after the next sign-in; nothing arrives twice.
class ConcurrencyTest : public kiv::test::ServerFixture {};

TEST_F(ConcurrencyTest, FiftyClientsRelayWhileReceiversComeAndGo) {
    constexpr int kUsers = 50, kCyclers = 10, kCycles = 3;
    std::vector<UserRow> users;
    for (int i = 0; i < kUsers + kCyclers; ++i) {
        UserRow u;
        u.userLog = (i < kUsers ? "u" : "w") + std::to_string(i);  // w50..: the cyclers' watchers
        u.firstName = "User " + std::to_string(i);
        u.passWd = "p" + std::to_string(i);
        users.push_back(u);
    }
    seed(users);
    startServer();

    std::mutex mutex;
    std::map<std::string, int> received;        // record id -> times received
    std::set<std::string> mustArrive;           // sent while the receiver was known to be signed out
    std::map<int, bool> offline;                // cycler -> signed out (guarded by mutex)
    std::atomic<int> malformed{0};
    auto idOf = [](int from, int to, int seq) {
        return std::to_string(from) + ">" + std::to_string(to) + "#" + std::to_string(seq);
    };
    auto record = [&](const RawRecord& r) {
        if (r.word() != "chat") return;
        auto c = ChatRecord::decode(r.bytes);
        if (!c || c->text.size() != 64 || c->text.substr(40) != std::string(24, '=')) {
            ++malformed;
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        ++received[c->text.substr(0, c->text.find(' '))];
    };
    auto textOf = [](const std::string& id) {
        std::string t = id + " ";
        t.resize(40, '.');
        return t + std::string(24, '=');
    };

    std::vector<std::thread> threads;
    std::atomic<bool> done{false};
    std::atomic<int> cyclersDone{0};
    std::vector<int> sentBy(kUsers, 0);
    // Cyclers: users 0..9 sign out and in again.
    for (int c = 0; c < kCyclers; ++c) {
        threads.emplace_back([&, c] {
            const std::string name = "u" + std::to_string(c);
            auto conn = std::make_unique<ProtocolClient>(m_server->port());
            conn->signIn(name, "p" + std::to_string(c), 1);
            // Presence goes to signed-in connections: a watcher of its own
            // hears the server's "Offline" for this user.
            ProtocolClient watcher(m_server->port());
            const int w = kUsers + c;
            if (!watcher.signIn("w" + std::to_string(w), "p" + std::to_string(w), 1)) ADD_FAILURE() << "no watcher";
            for (int cycle = 0; cycle < kCycles; ++cycle) {
                for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
                     std::chrono::steady_clock::now() < until;)
                    if (auto r = conn->read(20)) record(*r);
                // Sign out. Once the watcher hears the server's "Offline" for
                // the old connection, the server certainly stores what is sent
                // to this user.
                auto next = std::make_unique<ProtocolClient>(m_server->port());
                conn->close();
                bool heard = false;
                for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                     !heard && std::chrono::steady_clock::now() < until;) {
                    auto r = watcher.readWord("status", 200);
                    if (!r) continue;
                    const auto st = StatusRecord::decode(r->bytes);
                    heard = st && st->userId == name && st->presence == "Offline";
                }
                if (heard) {
                    std::lock_guard<std::mutex> lock(mutex);
                    offline[c] = true;
                }
                // Time passes on purpose: the others send to this user while
                // it is signed out, and those records must arrive at the next
                // sign-in.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    offline[c] = false;
                }
                conn = std::move(next);
                if (!conn->signIn(name, "p" + std::to_string(c), 1)) ADD_FAILURE() << name << " cannot sign in";
            }
            ++cyclersDone;
            while (!done) {
                if (auto r = conn->read(20)) record(*r);
            }
            // Time passes on purpose: a record that arrives twice would come now.
            while (auto r = conn->read(300)) record(*r);
        });
    }
    // Senders: users 10..49 send to everyone at once and read their own mail.
    std::atomic<int> sendersDone{0};
    for (int s = kCyclers; s < kUsers; ++s) {
        threads.emplace_back([&, s] {
            const std::string name = "u" + std::to_string(s);
            ProtocolClient conn(m_server->port());
            if (!conn.signIn(name, "p" + std::to_string(s), 1)) ADD_FAILURE() << name << " cannot sign in";
            std::mt19937 rng(static_cast<unsigned>(s));
            int seq = 0;
            for (; cyclersDone < kCyclers; ++seq) {
                const int to = static_cast<int>(rng() % kUsers);
                const std::string id = idOf(s, to, seq);
                bool whileOffline = false;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    whileOffline = to < kCyclers && offline[to];
                }
                conn.send(ChatRecord{name, name, "u" + std::to_string(to), "", "", "", "t", 0, 0, 0, 0, 0, textOf(id)}
                              .encode());
                if (whileOffline) {
                    // Still offline after sending: it cannot have been delivered live.
                    std::lock_guard<std::mutex> lock(mutex);
                    if (offline[to]) mustArrive.insert(id);
                }
                while (auto r = conn.read(0)) record(*r);
                if (seq % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            sentBy[static_cast<std::size_t>(s)] = seq;
            ++sendersDone;
            while (!done) {
                if (auto r = conn.read(20)) record(*r);
            }
            while (auto r = conn.read(300)) record(*r);  // as above: a second copy would come now
        });
    }
    EXPECT_TRUE(waitUntil([&] { return sendersDone == kUsers - kCyclers; }, 120000));
    // What is in flight arrives: every record between users that stayed, and
    // every record stored for a user that was signed out.
    std::vector<std::string> expected;
    {
        std::lock_guard<std::mutex> lock(mutex);
        expected.assign(mustArrive.begin(), mustArrive.end());
    }
    for (int s = kCyclers; s < kUsers; ++s) {
        std::mt19937 rng(static_cast<unsigned>(s));
        for (int seq = 0; seq < sentBy[static_cast<std::size_t>(s)]; ++seq) {
            const int to = static_cast<int>(rng() % kUsers);
            if (to >= kCyclers) expected.push_back(idOf(s, to, seq));
        }
    }
    waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return std::all_of(expected.begin(), expected.end(),
                               [&](const std::string& id) { return received.count(id) > 0; });
        },
        30000);  // what is missing then is reported below
    done = true;
    for (auto& t : threads) t.join();

    EXPECT_EQ(malformed, 0);
    int twice = 0, missing = 0;
    for (const auto& [id, n] : received) twice += n > 1;
    for (const std::string& id : mustArrive) missing += received.count(id) == 0;
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(missing, 0) << "of " << mustArrive.size() << " sent while the receiver was signed out";
    EXPECT_GT(mustArrive.size(), 20u);
    // Records between stable users all arrive.
    int stableMissing = 0, stableTotal = 0;
    for (int s = kCyclers; s < kUsers; ++s) {
        std::mt19937 rng(static_cast<unsigned>(s));
        for (int seq = 0; seq < sentBy[static_cast<std::size_t>(s)]; ++seq) {
            const int to = static_cast<int>(rng() % kUsers);
            if (to < kCyclers) continue;
            ++stableTotal;
            stableMissing += received.count(idOf(s, to, seq)) == 0;
        }
    }
    EXPECT_EQ(stableMissing, 0) << "of " << stableTotal;
    EXPECT_GT(stableTotal, 1000);
}

}  // namespace
