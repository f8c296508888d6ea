// The real KivServer program over loopback: sign-in, presence, relay, the
// offline store, and the rules that keep one client from speaking for another.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/Record.h"
#include "server/core/ServerDatabase.h"
#include "ServerFixture.h"
#include "WireRecords.h"

using namespace kiv::common;
using kiv::test::ProtocolClient;

namespace {

class ServerTest : public kiv::test::ServerFixture {};

std::string expectedDirectory(const std::string& home) {
    auto db = kiv::server::ServerDatabase::open(*kiv::server::DbConfig::parse("kivserver.db", home), "expected-dir");
    return db.value()->directoryText().value();
}

TEST_F(ServerTest, SignInReplyCarriesEveryField) {
    startServer();
    auto unsigned1 = connect();  // connected, never signs in
    ASSERT_TRUE(unsigned1->connected());
    auto c = connect();
    c->send(kiv::test::encryptedLogin("alice", "alice1"));
    auto raw = c->readWord("suclog");
    ASSERT_TRUE(raw);
    auto suc = SucLogRecord::decode(raw->bytes);
    ASSERT_TRUE(suc);
    EXPECT_EQ(suc->displayName, "Alice");
    EXPECT_EQ(suc->serverAddresses, "127.0.0.1\r\n");
    EXPECT_EQ(suc->tcpPort, m_server->port());
    EXPECT_EQ(suc->ftpPort, m_server->ftpPort());
    EXPECT_EQ(suc->udpPort, m_server->udpPort());
    EXPECT_EQ(suc->rights, "11111111");
    EXPECT_EQ(suc->encryptMessages, 1);
    EXPECT_EQ(suc->fileLimitMB, 3);
    EXPECT_EQ(suc->directoryText, expectedDirectory(m_home.path()));
    EXPECT_EQ(suc->directoryText.substr(0, 6), "alice\t");
    EXPECT_NE(suc->directoryText.find("henry\thenry\tHenry\tHall\t0\tOthers\t"), std::string::npos);
    EXPECT_EQ(suc->onlineListText, "New sign in\tOffline\r\nalice\tOffline\r\n");
    // The reserved bytes are zero.
    for (std::size_t i = 16 + 72; i < 16 + 125; ++i) ASSERT_EQ(raw->bytes[i], 0) << i;

    // A re-sign-in (directory flag 1) gets no directory text.
    auto again = connect();
    auto suc2 = again->signIn("bob", "bob1", 1);
    ASSERT_TRUE(suc2);
    EXPECT_EQ(suc2->directoryText, "");
    EXPECT_EQ(suc2->onlineListText, "New sign in\tOffline\r\nalice\tOffline\r\nbob\tOffline\r\n");
    const std::string out = m_server->output();
    EXPECT_NE(out.find(" Server started.\n"), std::string::npos);
    EXPECT_NE(out.find("  alice sign in.\n"), std::string::npos);
}

TEST_F(ServerTest, FailedSignInsGetFailLogThenKikOut) {
    kiv::server::UserRow disabled;
    disabled.userLog = "zoe";
    disabled.firstName = "Zoe";
    disabled.passWd = "zoe1";
    disabled.disabled = true;
    seed({disabled});
    startServer();
    struct Case {
        std::string name, password, reason;
    };
    Bytes headerCutShort = kiv::test::recordHeader("chat", 0);
    headerCutShort.resize(4);
    const Case cases[] = {{"nobody", "x", "invalid username"},
                          {"alice", "wrong", "invalid password"},
                          {"ALICE", "alice1", "invalid username"},  // names are exact at sign-in
                          {"zoe", "zoe1", "invalid username"}};    // a disabled account
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = connect();
        EXPECT_FALSE(c->signIn(k.name, k.password));
        EXPECT_EQ(c->lastFailLog, k.reason);
        auto kik = c->read();
        ASSERT_TRUE(kik);
        EXPECT_EQ(KikOutRecord::decode(kik->bytes)->reason, "faillog");
        EXPECT_EQ(kik->bytes.size(), 272u);
    }
    // A password that is not cipher text at all.
    auto c = connect();
    c->send(LoginRecord{"alice", "not base64!", 0}.encode());
    auto f = c->readWord("faillog");
    ASSERT_TRUE(f);
    EXPECT_EQ(FailLogRecord::decode(f->bytes)->reason, "invalid password");
    EXPECT_EQ(m_server->output().find("sign in."), std::string::npos);  // no sign-in line for failures
}

TEST_F(ServerTest, RepeatSignInKicksTheOldSessionEvenInAnotherLetterCase) {
    kiv::server::UserRow upper;
    upper.userLog = "BOB";  // a second account whose name differs only in case
    upper.firstName = "Big Bob";
    upper.passWd = "bob2";
    seed({upper});
    startServer();
    auto watcher = signedIn("carol");
    auto old = signedIn("bob");
    ASSERT_TRUE(watcher->readWord("status"));  // carol's own
    auto st = watcher->readWord("status");     // bob Online
    ASSERT_TRUE(st);
    auto fresh = connect();
    ASSERT_TRUE(fresh->signIn("BOB", "bob2"));
    auto kik = old->readWord("kikout");
    ASSERT_TRUE(kik);
    EXPECT_EQ(KikOutRecord::decode(kik->bytes)->reason,
              "You have been signed out because you sign in at another location.");
    EXPECT_TRUE(old->waitClosed());
    // The new session stays, receives relays, and nobody is told "Offline".
    auto alice = signedIn("alice");
    alice->send(chat("alice", "bob", "to whoever is bob").encode());
    auto got = fresh->readWord("chat");
    ASSERT_TRUE(got);
    EXPECT_EQ(ChatRecord::decode(got->bytes)->text, "to whoever is bob");
    while (auto r = watcher->read(500)) {
        if (r->word() == "status") {
            EXPECT_NE(StatusRecord::decode(r->bytes)->presence, "Offline");
        }
    }
}

// A connection signs in once: a "login" on a signed-in connection, with a
// right or a wrong password, is ignored. The session keeps its user's name in
// the online list, in its "Offline" and for the "multchat" records stored when
// its queue fails.
TEST_F(ServerTest, SecondSignInOnASignedInConnectionKeepsTheSessionsName) {
    startServer("QueueKB=64\n");
    struct Case {
        std::string tried, password;
    };
    Bytes headerCutShort = kiv::test::recordHeader("chat", 0);
    headerCutShort.resize(4);
    const Case cases[] = {{"carol", "carol1"}, {"frank", "wrong"}};
    for (const Case& k : cases) {
        SCOPED_TRACE("a second sign-in as " + k.tried + " with " + k.password);
        auto watcher = signedIn("erin");
        // The presence records for `name` the watcher gets next, and every
        // other name it hears about meanwhile.
        std::vector<std::string> others;
        auto presenceOf = [&](const std::string& name) -> std::string {
            while (auto r = watcher->readWord("status", 10000)) {
                const auto st = StatusRecord::decode(r->bytes);
                if (st->userId == name) return st->presence;
                others.push_back(st->userId);
            }
            return "";
        };
        // bob reads nothing after his sign-in.
        auto bob = std::make_unique<ProtocolClient>(m_server->port(), 4096);
        ASSERT_TRUE(bob->signIn("bob", "bob1"));
        bob->send(kiv::test::encryptedLogin(k.tried, k.password));
        bob->send(StatusRecord{"bob", "Away"}.encode());  // handled after the login
        EXPECT_EQ(presenceOf("bob"), "Away");

        auto late = connect();
        auto suc = late->signIn("dave", "dave1");
        ASSERT_TRUE(suc);
        EXPECT_NE(suc->onlineListText.find("bob\tAway\r\n"), std::string::npos) << suc->onlineListText;
        EXPECT_EQ(suc->onlineListText.find(k.tried), std::string::npos) << suc->onlineListText;

        // "multchat" records for bob until his queue overflows and the
        // server closes his connection; what it still held is stored.
        auto alice = signedIn("alice");
        MultChatRecord m;
        m.conversationId = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
        m.senderId = "alice";
        m.senderName = "Alice";
        m.sendTime = "t";
        m.members = "bob\r\n";
        m.text = std::string(2000, 'm');
        const Bytes record = m.encode();
        for (int i = 0; i < 5000; ++i) ASSERT_TRUE(alice->send(record));
        EXPECT_EQ(presenceOf("bob"), "Offline");
        EXPECT_TRUE(std::find(others.begin(), others.end(), k.tried) == others.end())
            << "presence of " << k.tried;

        // Nothing was stored for the tried name; bob gets his share.
        auto tried = connect();
        tried->send(kiv::test::encryptedLogin(k.tried, k.tried + "1"));
        ASSERT_TRUE(tried->readWord("suclog"));
        EXPECT_FALSE(tried->readWord("multchat", 1000));
        auto bobAgain = connect();
        ASSERT_TRUE(bobAgain->signIn("bob", "bob1"));
        EXPECT_TRUE(bobAgain->readWord("multchat"));
    }
}

TEST_F(ServerTest, StatusGoesToSignedInConnectionsOnlyFromItsOwner) {
    startServer();
    auto stranger = connect();  // not signed in: learns presence from the online list at sign-in
    auto alice = signedIn("alice", "");
    auto bob = signedIn("bob", "");
    const Bytes away = StatusRecord{"alice", "Away"}.encode();
    alice->send(away);
    for (ProtocolClient* c : {alice.get(), bob.get()}) {
        auto r = c->readWord("status");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->bytes, away);
    }
    EXPECT_TRUE(stranger->quiet(300));
    // Presence for someone else, or from a connection that has not signed in: dropped.
    alice->send(StatusRecord{"bob", "Offline"}.encode());
    stranger->send(StatusRecord{"carol", "Online"}.encode());
    // A connection that never signed in, or failed to, leaves without an "Offline".
    stranger->close();
    auto failed = connect();
    EXPECT_FALSE(failed->signIn("carol", "wrong"));
    failed->close();
    EXPECT_TRUE(bob->quiet(400));
    // The online list shows alice's presence.
    auto late = connect();
    auto suc = late->signIn("carol", "carol1");
    ASSERT_TRUE(suc);
    EXPECT_NE(suc->onlineListText.find("alice\tAway\r\n"), std::string::npos);
}

TEST_F(ServerTest, PresenceBurstsArriveWholeAndInOrderAmongOtherRecords) {
    // Presence records waiting for a shared write are gathered in buffers of
    // their own; a chat relayed meanwhile must keep its place among them.
    // (Presence changes of one client are not coalesced for this test.)
    startServer("PresenceIntervalMs=1\n");
    auto alice = signedIn("alice", "");
    auto bob = signedIn("bob", "");
    while (bob->read(200)) {
    }
    Bytes burst;
    std::vector<Bytes> want;
    for (int i = 0; i < 1200; ++i) {
        const Bytes r = i == 600 ? chat("alice", "bob", "in between").encode()
                                 : StatusRecord{"alice", "s" + std::to_string(i)}.encode();
        burst.insert(burst.end(), r.begin(), r.end());
        want.push_back(r);
    }
    alice->send(burst);
    // Whole, in order: what arrives is the sent records with some presence
    // changes coalesced away, the chat in its place, the last change last.
    std::size_t next = 0;
    bool chatSeen = false;
    Bytes last;
    while (auto got = bob->read(1000)) {
        while (next < want.size() && want[next] != got->bytes) {
            ASSERT_NE(want[next][0], 'c') << "the chat was passed over";
            ++next;
        }
        ASSERT_LT(next, want.size()) << "a record out of order or cut";
        chatSeen = chatSeen || got->word() == "chat";
        last = got->bytes;
        ++next;
    }
    EXPECT_TRUE(chatSeen);
    EXPECT_EQ(last, want.back());
}

TEST_F(ServerTest, MessagesAreRelayedByteForByte) {
    startServer();
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    auto carol = signedIn("carol");

    // Bytes after the texts carry no meaning and must pass unchanged.
    Bytes chatBytes = chat("alice", "BOB", "Hi/p12there").encode();
    chatBytes[16 + 100] = 0x7F;
    MultChatRecord m;
    m.conversationId = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    m.senderId = "alice";
    m.members = "bob\r\ncarol\r\nBOB\r\n";  // bob twice: one receiver
    m.text = "to all";
    Bytes multBytes = m.encode();
    multBytes[16 + 50] = 0x55;  // the reserved area
    FileSendRecord f{"alice", "Alice", "carol", "Carol", "a note", "t", "report.pdf",
                     "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FA}"};
    const Bytes fileBytes = f.encode();
    const Bytes empty = chat("alice", "alice", "").encode();  // to oneself, empty text

    alice->send(chatBytes);
    alice->send(multBytes);
    alice->send(fileBytes);
    alice->send(empty);
    EXPECT_EQ(bob->readWord("chat")->bytes, chatBytes);
    EXPECT_EQ(bob->readWord("multchat")->bytes, multBytes);
    EXPECT_EQ(carol->readWord("multchat")->bytes, multBytes);
    EXPECT_EQ(carol->readWord("filesend")->bytes, fileBytes);
    auto self = alice->readWord("chat");
    ASSERT_TRUE(self);
    EXPECT_EQ(self->bytes, empty);
    EXPECT_EQ(self->bytes.size(), 177u);
    EXPECT_TRUE(bob->quiet(300));  // no second copy
}

TEST_F(ServerTest, RecordsArrivingTogetherKeepTheirOrderPerReceiver) {
    startServer();
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    auto carol = signedIn("carol");
    while (bob->read(200) || carol->read(50)) {
    }  // presence
    // One write holding runs for bob, then carol, then bob again, a status and
    // an offline receiver: each receiver gets its records whole and in order.
    Bytes burst;
    std::vector<Bytes> toBob, toCarol;
    auto add = [&](const std::string& to, const std::string& text) {
        Bytes b = chat("alice", to, text).encode();
        burst.insert(burst.end(), b.begin(), b.end());
        (to == "bob" ? toBob : toCarol).push_back(b);
    };
    for (int i = 0; i < 30; ++i) add("bob", "b" + std::to_string(i));
    for (int i = 0; i < 5; ++i) add("carol", "c" + std::to_string(i));
    add("bob", "after carol");
    const Bytes away = StatusRecord{"alice", "Away"}.encode();
    burst.insert(burst.end(), away.begin(), away.end());
    const Bytes toDave = chat("alice", "dave", "stored").encode();
    burst.insert(burst.end(), toDave.begin(), toDave.end());
    add("bob", "last");
    alice->send(burst);
    for (const Bytes& want : toBob) {
        auto got = bob->readWord("chat");
        ASSERT_TRUE(got);
        EXPECT_EQ(got->bytes, want);
    }
    for (const Bytes& want : toCarol) {
        auto got = carol->readWord("chat");
        ASSERT_TRUE(got);
        EXPECT_EQ(got->bytes, want);
    }
    auto dave = connect();
    ASSERT_TRUE(dave->signIn("dave", "dave1"));
    auto stored = dave->readWord("chat");
    ASSERT_TRUE(stored);
    EXPECT_EQ(ChatRecord::decode(stored->bytes)->text, "stored");
}

TEST_F(ServerTest, OfflineItemsArriveRightAfterSignIn) {
    startServer();
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    ChatRecord c = chat("alice", "Carol", "O'Brien's note, 'quoted'");
    alice->send(c.encode());
    MultChatRecord m;
    m.conversationId = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    m.senderId = "alice";
    m.senderName = "Alice";
    m.sendTime = "t1";
    m.fontName = "Arial";
    m.members = "bob\r\ncarol\r\n";
    m.text = "meeting at 10";
    alice->send(m.encode());
    FileSendRecord f{"alice", "Alice", "carol", "Carol", "it's the file", "t2", "x.txt",
                     "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FA}"};
    alice->send(f.encode());
    ASSERT_TRUE(bob->readWord("multchat"));  // bob is online and gets it at once
    ASSERT_TRUE(waitStored("carol", 3));

    auto carol = connect();
    carol->send(kiv::test::encryptedLogin("carol", "carol1"));
    auto first = carol->read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->word(), "suclog");
    auto r1 = carol->read();
    auto r2 = carol->read();
    auto r3 = carol->read();
    ASSERT_TRUE(r1 && r2 && r3);
    ChatRecord expectChat = c;
    expectChat.fontColor = "";
    expectChat.fontName = "";
    expectChat.fontSize = 0;
    expectChat.bold = 0;
    expectChat.offline = 1;
    EXPECT_EQ(r1->bytes, expectChat.encode());
    MultChatRecord expectMulti = m;
    expectMulti.fontName = "";
    expectMulti.offline = 1;
    EXPECT_EQ(r2->bytes, expectMulti.encode());  // the whole member list
    EXPECT_EQ(r3->bytes, f.encode());             // identical to a live offer
    EXPECT_TRUE(carol->quiet(300));

    // Gone from the store: the next sign-in gets nothing.
    carol->close();
    auto again = connect();
    ASSERT_TRUE(again->signIn("carol", "carol1"));
    EXPECT_TRUE(again->quiet(500));
}

TEST_F(ServerTest, NobodySpeaksForAnotherUser) {
    startServer();
    auto mallory = signedIn("dave");
    auto bob = signedIn("bob");
    while (bob->read(300) || mallory->read(100)) {
    }  // the presence of both
    mallory->send(chat("alice", "bob", "I am alice").encode());
    MultChatRecord m;
    m.senderId = "alice";
    m.members = "bob\r\n";
    mallory->send(m.encode());
    mallory->send(FileSendRecord{"alice", "A", "bob", "B", "n", "t", "f", "{G}"}.encode());
    mallory->send(ChgPassRecord{"alice", "owned"}.encode());
    ChgInfoRecord info;
    info.userId = "alice";
    info.firstName = "Hacked";
    mallory->send(info.encode());
    EXPECT_TRUE(bob->quiet(400));
    EXPECT_TRUE(mallory->quiet(100));  // no echo either
    // A connection that never signed in cannot relay or be relayed to.
    auto anon = connect();
    anon->send(chat("bob", "bob", "anon").encode());
    auto failed = connect();
    EXPECT_FALSE(failed->signIn("carol", "wrong"));
    failed->read();  // the kikout
    bob->send(chat("bob", "carol", "for carol").encode());
    EXPECT_TRUE(failed->quiet(300));
    EXPECT_TRUE(bob->quiet(100));
    // alice's password is unchanged and the stored item waits for carol.
    auto alice = connect();
    ASSERT_TRUE(alice->signIn("alice", "alice1"));
    auto carol = connect();
    ASSERT_TRUE(carol->signIn("carol", "carol1"));
    auto stored = carol->readWord("chat");
    ASSERT_TRUE(stored);
    EXPECT_EQ(ChatRecord::decode(stored->bytes)->text, "for carol");
}

TEST_F(ServerTest, PasswordAndDetailChangesAreEchoed) {
    startServer();
    auto bob = signedIn("bob", "");
    const Bytes pass = ChgPassRecord{"bob", "n'ew"}.encode();
    bob->send(pass);
    auto echo = bob->readWord("chgpass");
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->bytes, pass);
    ChgInfoRecord info;
    info.userId = "bob";
    info.firstName = "Robert";
    info.birthday = "1985-07-08";
    const Bytes infoBytes = info.encode();
    bob->send(infoBytes);
    auto echo2 = bob->readWord("chginfo");
    ASSERT_TRUE(echo2);
    EXPECT_EQ(echo2->bytes, infoBytes);
    bob->close();
    auto again = connect();
    auto suc = again->signIn("bob", "n'ew");
    ASSERT_TRUE(suc) << again->lastFailLog;
    EXPECT_EQ(suc->displayName, "Robert");
    EXPECT_NE(suc->directoryText.find("\t1985-07-08\t"), std::string::npos);
}

// The "chgpass" echo tells the client that its new password is in force: a
// change that changes nothing is not echoed. The name must be the session's
// own exactly, since the same letters in another case may be another account.
TEST_F(ServerTest, PasswordChangeThatChangesNothingIsNotEchoed) {
    kiv::server::UserRow bigBob;
    bigBob.userLog = "BOB";
    bigBob.firstName = "Big Bob";
    bigBob.passWd = "bob2";
    kiv::server::UserRow zed;
    zed.userLog = "zed";
    zed.firstName = "Zed";
    zed.passWd = "zed1";
    seed({bigBob, zed});
    startServer();
    // Whether "chgpass" for `name` comes back before the session's next
    // presence record, which the server handles after it.
    auto echoed = [](ProtocolClient& c, const std::string& session, const std::string& name) {
        c.send(ChgPassRecord{name, "changed"}.encode());
        c.send(StatusRecord{session, "Busy"}.encode());
        while (auto r = c.read()) {
            if (r->word() == "chgpass") return true;
            if (r->word() == "status" && StatusRecord::decode(r->bytes)->userId == session) return false;
        }
        ADD_FAILURE() << "no presence record came back to " << session;
        return true;
    };
    auto bob = signedIn("bob", "");
    EXPECT_FALSE(echoed(*bob, "bob", "BOB"));  // another account
    auto alice = signedIn("alice", "");
    EXPECT_FALSE(echoed(*alice, "alice", "ALICE"));  // no account of that name
    auto zedClient = signedIn("zed", "");
    {
        auto db = kiv::server::ServerDatabase::open(
            *kiv::server::DbConfig::parse("kivserver.db", m_home.path()), "delete-zed");
        ASSERT_TRUE(db.ok()) << db.error();
        const auto users = db.value()->users();
        ASSERT_TRUE(users.ok()) << users.error();
        for (const auto& u : users.value()) {
            if (u.userLog != "zed") continue;
            ASSERT_TRUE(db.value()->deleteUser(u.id).ok());
        }
    }
    EXPECT_FALSE(echoed(*zedClient, "zed", "zed"));  // deleted meanwhile
    EXPECT_TRUE(echoed(*alice, "alice", "alice"));

    // Only alice's own change took effect.
    const std::pair<std::string, std::string> accounts[] = {
        {"bob", "bob1"}, {"BOB", "bob2"}, {"alice", "changed"}};
    for (const auto& [name, password] : accounts) {
        auto c = connect();
        EXPECT_TRUE(c->signIn(name, password)) << name << ": " << c->lastFailLog;
    }
}

// Details too are changed only for the session's own account, named exactly.
TEST_F(ServerTest, DetailChangeForTheSameLettersInAnotherCaseIsRefused) {
    kiv::server::UserRow bigBob;
    bigBob.userLog = "BOB";
    bigBob.firstName = "Big Bob";
    bigBob.passWd = "bob2";
    seed({bigBob});
    startServer();
    auto bob = signedIn("bob", "");
    ChgInfoRecord info;
    info.userId = "BOB";
    info.firstName = "Hacked";
    bob->send(info.encode());
    bob->send(StatusRecord{"bob", "Busy"}.encode());
    auto next = bob->read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->word(), "status");  // no echo
    auto big = connect();
    auto suc = big->signIn("BOB", "bob2");
    ASSERT_TRUE(suc);
    EXPECT_EQ(suc->displayName, "Big Bob");
}

TEST_F(ServerTest, BadInputClosesOnlyThatConnection) {
    startServer();
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes bigClaim = MultChatRecord{}.encode();
    kiv::test::setTailLength(bigClaim, 1, 65535);
    Bytes wrongLength = chat("x", "y", "z").encode();
    kiv::test::setBodyLength(wrongLength, 100000);
    Bytes garbage(4096);
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 37 + 11);
    Bytes headerCutShort = kiv::test::recordHeader("chat", 0);
    headerCutShort.resize(4);
    const Case cases[] = {{"BodyLength that is not the fixed size", wrongLength},
                          {"a text length longer than what follows", bigClaim},
                          {"garbage", garbage},
                          {"a header cut short", headerCutShort}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = connect();
        c->send(k.bytes);
        if (std::string(k.name) == "BodyLength that is not the fixed size") {
            EXPECT_TRUE(c->waitClosed(5000));
        } else {
            // Garbage reads as headers of unknown words (each consumes its
            // 16 bytes); the peer then leaves in the middle of a record.
            c->close();
        }
    }
    alice->send(chat("alice", "bob", "still here").encode());
    auto r = bob->readWord("chat");
    ASSERT_TRUE(r);
    EXPECT_EQ(ChatRecord::decode(r->bytes)->text, "still here");
    EXPECT_TRUE(m_server->runningNow());
}

TEST_F(ServerTest, TermSignalStopsCleanly) {
    startServer();
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    bob->close();
    auto off = alice->readWord("status", 5000);  // bob's "Offline" (after alice's own and bob's Online)
    while (off && StatusRecord::decode(off->bytes)->presence != "Offline") off = alice->readWord("status", 5000);
    ASSERT_TRUE(off);
    EXPECT_EQ(StatusRecord::decode(off->bytes)->userId, "bob");
    EXPECT_EQ(m_server->stop(), 0);
    EXPECT_TRUE(alice->waitClosed());
    const std::string out = m_server->output();
    EXPECT_NE(out.find("  bob sign out.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  alice sign out.\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" Server stoped\n"), std::string::npos) << out;
    // The configuration was written, every key but "EncryptMsg".
    const std::string ini = kiv::test::readFile(m_home.file("config.ini"));
    for (std::string key : {std::string("tcpServer="), "ftpServer=" + std::to_string(m_server->ftpPort()),
                            "udpServer=" + std::to_string(m_server->udpPort()), std::string("tempDic="),
                            std::string("LimitFileTrans=-1"), std::string("LimitFileSize=3"),
                            std::string("Addresses=127.0.0.1")})
        EXPECT_NE(ini.find(key), std::string::npos) << key;
    EXPECT_EQ(ini.find("EncryptMsg"), std::string::npos);
}

TEST_F(ServerTest, SecondInstanceOnTheSameHomeEndsSilently) {
    startServer();
    // Same home: the second ends at once with status 0 and prints nothing.
    const std::string bin = kiv::test::serverBinary();
    const std::string cmd = bin + " --headless --home " + m_home.path() + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[256];
    std::string printed;
    while (fgets(buf, sizeof buf, p)) printed += buf;
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(printed, "");
    auto c = signedIn("alice");  // the first still serves
    EXPECT_TRUE(c->readWord("status"));
}

}  // namespace
