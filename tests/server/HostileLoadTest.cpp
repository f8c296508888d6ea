// The real KivServer program against what one hostile user (or connections
// that never sign in) can throw at it, with the limits set low: everything
// it holds, stores or sends stays bounded, and everyone else is served.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "common/Datagrams.h"
#include "common/Record.h"
#include "common/StringCipher.h"
#include "server/core/ServerDatabase.h"
#include "ServerFixture.h"

using namespace kiv::common;
using kiv::test::ProtocolClient;

namespace {

class HostileLoadTest : public kiv::test::ServerFixture {
protected:
    static MultChatRecord multi(const std::string& members, const std::string& text) {
        MultChatRecord m;
        m.conversationId = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
        m.senderId = "alice";
        m.senderName = "Alice";
        m.sendTime = "t";
        m.members = members;
        m.text = text;
        return m;
    }
    // Every record that arrives until the connection is quiet for `quietMs`.
    static std::vector<RawRecord> drain(ProtocolClient& c, int quietMs = 700) {
        std::vector<RawRecord> out;
        while (auto r = c.read(quietMs)) out.push_back(std::move(*r));
        return out;
    }
    // Whether the server logs a line holding `text` within 15 s.
    bool logged(const std::string& text) {
        return kiv::test::waitUntil([&] { return m_server->errors().find(text) != std::string::npos; }, 15000);
    }
};

std::string repeated(const std::string& line, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += line;
    return out;
}

// Rows 1 and 4: a multi-person chat listing one receiver thousands of times
// is one item for him; names that are not users are not stored; a receiver's
// store has a quota; the backlog comes back whole, in order, in batches.
TEST_F(HostileLoadTest, OfflineStoreIsBoundedAndReplayedInBatches) {
    startServer("OfflineMaxItems=12\nReplayBatch=5\n");
    auto alice = signedIn("alice");
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(alice->send(multi(repeated("bob\r\n", 2000) + "BOB\r\n", "m" + std::to_string(i)).encode()));
    std::string strangers;
    for (int i = 0; i < 2000; ++i) strangers += "nobody" + std::to_string(i) + "\r\n";
    ASSERT_TRUE(alice->send(multi(strangers, "to nobody").encode()));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(alice->send(chat("alice", "bob", "c" + std::to_string(i)).encode()));
    ASSERT_TRUE(alice->send(chat("alice", "nobody-here", "lost").encode()));
    // The last record refused is the one to "nobody-here"; once it is
    // reported, everything before it has been stored or refused.
    EXPECT_TRUE(logged("\"nobody-here\" is not a user"));
    EXPECT_TRUE(waitStored("bob", 12));
    EXPECT_EQ(storedRows("nobody-here"), 0u);
    EXPECT_EQ(storedRows("nobody7"), 0u);
    EXPECT_TRUE(logged("is full"));

    auto bob = connect();
    ASSERT_TRUE(bob->signIn("bob", "bob1"));
    ASSERT_TRUE(bob->send(StatusRecord{"bob", "Online"}.encode()));  // as clients do, during the replay
    std::vector<std::string> texts;
    for (const RawRecord& r : drain(*bob)) {
        if (r.word() == "multchat") texts.push_back(MultChatRecord::decode(r.bytes)->text);
        if (r.word() == "chat") texts.push_back(ChatRecord::decode(r.bytes)->text);
    }
    const std::vector<std::string> expected = {"m0", "m1", "m2", "m3", "c0", "c1", "c2", "c3",
                                               "c4", "c5", "c6", "c7"};
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(storedRows("bob"), 0u);
}

// The store as a whole: one account's stored items, over all receivers, stay
// within OfflineSenderMaxKB; others still store, and a replay makes room.
TEST_F(HostileLoadTest, OneSendersStoredItemsAreBoundedOverAllReceivers) {
    startServer("OfflineSenderMaxKB=4\n");
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    const std::string everyone = "bob\r\ncarol\r\ndave\r\nerin\r\nfrank\r\ngrace\r\nhenry\r\n";
    // Six receivers are offline. Each row costs its text, the member list
    // and 256: three fit in 4 KB.
    ASSERT_TRUE(alice->send(multi(everyone, std::string(1000, 'm')).encode()));
    ASSERT_TRUE(bob->readWord("multchat"));
    ASSERT_TRUE(bob->send(chat("bob", "carol", "from bob").encode()));
    EXPECT_TRUE(logged("3 items from \"alice\" not stored: the offline store holds 3 KB from \"alice\""))
        << m_server->errors();
    auto fromAlice = [this] {
        auto db =
            kiv::server::ServerDatabase::open(*kiv::server::DbConfig::parse("kivserver.db", m_home.path()),
                                              "alice-rows-" + std::to_string(++m_rowReads));
        const auto items = db.value()->allItems();
        std::size_t n = 0;
        for (const auto& it : items.value()) n += it.senderId == "alice";
        return n;
    };
    EXPECT_TRUE(waitStored("carol", 2));  // alice's and bob's
    EXPECT_EQ(fromAlice(), 3u);

    // carol's items are replayed and deleted: alice may store that much again.
    auto carol = connect();
    ASSERT_TRUE(carol->signIn("carol", "carol1"));
    std::vector<std::string> words;
    for (const RawRecord& r : drain(*carol))
        if (r.word() != "status") words.emplace_back(r.word());
    EXPECT_EQ(words, (std::vector<std::string>{"multchat", "chat"}));
    EXPECT_TRUE(waitStored("carol", 0));
    ASSERT_TRUE(alice->send(chat("alice", "henry", std::string(1000, 'c')).encode()));
    EXPECT_TRUE(waitStored("henry", 1));
    EXPECT_EQ(fromAlice(), 3u);
}

// Row 4 with the receiver online: one copy, and he stays connected.
TEST_F(HostileLoadTest, ReceiverListedManyTimesGetsOneCopy) {
    startServer();
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    drain(*bob, 300);
    ASSERT_TRUE(alice->send(multi(repeated("bob\r\n", 5000), "once").encode()));
    ASSERT_TRUE(alice->send(chat("alice", "bob", "after").encode()));
    std::vector<std::string> words;
    for (const RawRecord& r : drain(*bob)) words.emplace_back(r.word());
    EXPECT_EQ(words, (std::vector<std::string>{"multchat", "chat"}));
    EXPECT_FALSE(bob->peerClosed());
    EXPECT_EQ(storedRows("bob"), 0u);
}

// Rows 2 and 5: presence goes only to signed-in connections, and a flood of
// presence changes reaches the others coalesced, ending with the latest.
TEST_F(HostileLoadTest, PresenceFloodIsCoalescedAndOnlyForSignedIn) {
    startServer("PresenceIntervalMs=200\n");
    auto idle = connect();          // never signs in
    auto failed = connect();        // failed to sign in
    EXPECT_FALSE(failed->signIn("carol", "wrong"));
    drain(*failed, 200);
    auto bob = signedIn("bob");
    auto alice = signedIn("alice");
    drain(*bob, 400);
    const char* states[] = {"Busy", "Away", "Online"};
    for (int i = 0; i < 3000; ++i) ASSERT_TRUE(alice->send(StatusRecord{"alice", states[i % 3]}.encode()));
    ASSERT_TRUE(alice->send(StatusRecord{"alice", "N/A"}.encode()));
    std::vector<std::string> seen;
    std::vector<std::chrono::steady_clock::time_point> at;
    while (auto r = bob->read(800)) {
        if (r->word() != "status") continue;
        seen.push_back(StatusRecord::decode(r->bytes)->presence);
        at.push_back(std::chrono::steady_clock::now());
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "N/A");
    EXPECT_LT(seen.size(), 100u);
    // One at once, then at most one per interval (some slack for scheduling).
    const double spread = std::chrono::duration<double>(at.back() - at.front()).count();
    EXPECT_LE(static_cast<double>(seen.size()), spread / 0.15 + 2) << seen.size() << " in " << spread << " s";
    EXPECT_TRUE(idle->quiet(200));
    EXPECT_TRUE(failed->quiet(100));
    // A connection that signs in now learns the latest from the online list.
    auto carol = connect();
    auto suc = carol->signIn("carol", "carol1");
    ASSERT_TRUE(suc);
    EXPECT_NE(suc->onlineListText.find("alice\tN/A\r\n"), std::string::npos) << suc->onlineListText;
}

// Row 7: after a few failures of one account from one address, attempts are
// refused whatever the password, answered like a wrong password; the real
// user is not kicked; failures are logged; the lock grows and passes.
TEST_F(HostileLoadTest, SignInFailuresLockTheAccountForThatAddress) {
    startServer("SignInFreeFailures=3\nSignInLock=1\n");
    auto real = signedIn("alice");
    drain(*real, 300);
    for (int i = 0; i < 3; ++i) {
        auto guess = connect();
        EXPECT_FALSE(guess->signIn("alice", "guess" + std::to_string(i)));
        EXPECT_EQ(guess->lastFailLog, "invalid password");
    }
    auto right = connect();
    EXPECT_FALSE(right->signIn("alice", "alice1"));  // locked: refused like a wrong password
    EXPECT_EQ(right->lastFailLog, "invalid password");
    auto again = connect();  // another account from the same address is not locked
    EXPECT_TRUE(again->signIn("bob", "bob1"));
    EXPECT_FALSE(real->peerClosed());
    EXPECT_TRUE(real->quiet(200) || !real->peerClosed());
    EXPECT_NE(m_server->errors().find("sign-in failed for \"alice\""), std::string::npos);
    // Time passes on purpose: the lock lasts one second (SignInLock=1), and
    // an attempt while it holds would count as one more failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    auto later = connect();
    EXPECT_TRUE(later->signIn("alice", "alice1")) << later->lastFailLog;  // the lock is over
}

// Row 11: an "avinvite" is relayed only when its sender is signed in from the
// datagram's address.
TEST_F(HostileLoadTest, ForgedInvitationsAreNotRelayed) {
    startServer();
    auto alice = std::make_unique<ProtocolClient>(m_server->port(), 0, "127.0.0.2");
    ASSERT_TRUE(alice->signIn("alice", "alice1"));
    auto bob = signedIn("bob");
    drain(*bob, 300);
    AvInviteRecord inv;
    inv.sessionId = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    inv.senderId = "alice";
    inv.targetId = "bob";
    const Bytes datagram = inv.encode();
    auto sendFrom = [&](const char* address) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &local.sin_addr);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(m_server->udpPort());
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::close(fd);
    };
    for (int i = 0; i < 50; ++i) sendFrom("127.0.0.1");  // alice is not signed in from there
    EXPECT_TRUE(bob->quiet(500));
    sendFrom("127.0.0.2");
    auto relayed = bob->readWord("avinvite", 2000);
    ASSERT_TRUE(relayed);
    EXPECT_EQ(decodeAvInviteRecord(relayed->bytes)->senderIp, "127.0.0.2");
}

// The bytes of a TCP connection's queues from /proc/net/tcp: (tx, rx) of the
// socket with this local and remote port.
std::pair<std::size_t, std::size_t> tcpQueues(std::uint16_t localPort, std::uint16_t remotePort) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state, queues;
        f >> slot >> local >> remote >> state >> queues;
        const auto lp = std::stoul(local.substr(local.find(':') + 1), nullptr, 16);
        const auto rp = std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16);
        if (lp != localPort || rp != remotePort) continue;
        const auto colon = queues.find(':');
        return {std::stoul(queues.substr(0, colon), nullptr, 16), std::stoul(queues.substr(colon + 1), nullptr, 16)};
    }
    return {0, 0};
}

// Rows 3 and 6: a sender flooding a signed-out receiver is read only as fast
// as the database stores, so a kill -9 in the middle loses at most what
// waited for the database, not everything the server had read.
TEST_F(HostileLoadTest, KillDuringAnOfflineFloodLosesAtMostOneBatch) {
    constexpr int kPending = 16;
    startServer("PendingStores=" + std::to_string(kPending) +
                "\nOfflineMaxItems=1000000\nOfflineMaxKB=10000000\nOfflineSenderMaxKB=100000000\n");
    auto alice = signedIn("alice");
    drain(*alice, 300);
    const Bytes record = chat("alice", "bob", std::string(4000, 'x')).encode();
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> sentBytes{0};
    std::thread flood([&] {
        while (!stop && alice->send(record)) sentBytes += record.size();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));  // the flood runs for a while on purpose
    // What the server has read: everything sent but what still sits in the
    // two sockets' queues.
    sockaddr_in self{};
    socklen_t len = sizeof self;
    ::getsockname(alice->fd(), reinterpret_cast<sockaddr*>(&self), &len);
    const std::uint16_t clientPort = ntohs(self.sin_port);
    stop = true;
    ::kill(m_server->pid(), SIGSTOP);
    ::shutdown(alice->fd(), SHUT_WR);  // a send blocked on the full socket returns
    flood.join();
    const auto [clientTx, clientRx] = tcpQueues(clientPort, m_server->port());
    const auto [serverTx, serverRx] = tcpQueues(m_server->port(), clientPort);
    ::kill(m_server->pid(), SIGKILL);
    m_server->stop();
    const std::size_t readByServer = (sentBytes - clientTx - serverRx) / record.size();
    alice.reset();

    // The same home again, on fresh ports (one may have been taken meanwhile).
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_server = std::make_unique<kiv::test::ServerProcess>(m_home.path());
        if (m_server->start()) break;
    }
    ASSERT_TRUE(m_server->runningNow()) << m_server->errors();
    auto bob = connect();
    ASSERT_TRUE(bob->signIn("bob", "bob1"));
    std::size_t got = 0;
    for (const RawRecord& r : drain(*bob, 1500)) got += r.word() == "chat";
    RecordProperty("read_by_server", static_cast<int>(readByServer));
    RecordProperty("stored", static_cast<int>(got));
    ASSERT_GT(readByServer, 100u);
    // Lost at most: the items waiting for the database, the chats gathered
    // from one read for one write, and the rest of that read (64 KB each).
    const std::size_t perRead = 64 * 1024 / record.size() + 1;
    EXPECT_LE(readByServer - std::min(readByServer, got), static_cast<std::size_t>(kPending) + 2 * perRead)
        << readByServer << " read by the server, " << got << " stored";
    (void)clientRx;
    (void)serverTx;
}

}  // namespace
