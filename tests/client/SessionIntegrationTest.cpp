// The client core against the real headless server on loopback.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "ClientTestSupport.h"
#include "TreeCaptions.h"
#include "client/core/InboundDispatcher.h"
#include "common/SessionRecords.h"

namespace kiv::client {
namespace {

using test::waitFor;


TreeNode* dept(Directory& d, const QString& name) {
    for (const auto& x : d.Depts())
        if (x->Name == name) return x->Node;
    return nullptr;
}

class SessionTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.process().errors();
        ASSERT_TRUE(c.dm->Create());
        ASSERT_TRUE(c.dm->udpStarted());
    }
    // Signs the client in from the dialog's side: OwnId, OwnPassword, connect.
    bool signIn(const QString& user, const QString& password) {
        TdmMain& dm = *c.dm;
        dm.OwnId = user;
        dm.OwnPassword = password;
        dm.SignIn(ServerEndpoint{"127.0.0.1", server.port(), {}});
        return waitFor([&] { return dm.SignedIn; });
    }
    void sendStatus(test::ProtocolClient& who, const std::string& name, const std::string& word) {
        ASSERT_TRUE(who.send(common::StatusRecord{name, word}.encode()));
    }

    test::DemoServer server;
    test::TestClient c;
};

TEST_F(SessionTest, SignInBuildsTheTreesAndProbesTheServer) {
    QSignalSpy pages(c.dm.get(), &TdmMain::pageRequested);
    ASSERT_TRUE(signIn("alice", "alice1"));
    TdmMain& dm = *c.dm;
    EXPECT_EQ(dm.OwnDeptName, "Management");
    EXPECT_EQ(dm.Rights, "11111111");
    EXPECT_EQ(dm.ServerUdpPort, server.process().udpPort());
    EXPECT_EQ(pages.last().at(0).toInt(), 0);
    Directory& d = dm.directory();
    EXPECT_EQ(rootCaptions(d.tvAll()),
              (QStringList{"Engineering(0/3)", "Management(0/0)", "Others(0/1)", "Sales(0/3)"}));
    EXPECT_EQ(captions(dept(d, "Engineering")), (QStringList{"bob", "carol", "dave"}));
    EXPECT_EQ(rootCaptions(d.tvActive()), (QStringList{"Online(0)", "Offline(7)"}));
    // Settings of the last sign-in.
    EXPECT_EQ(dm.ReadSetting("", "SERVER", ""), "127.0.0.1");
    EXPECT_EQ(dm.ReadSetting("", "PORT", ""), QString::number(server.port()));
    EXPECT_EQ(dm.ReadSetting("", "USERID", ""), "alice");
    // The probe: loopback answers and sees this client directly.
    ASSERT_TRUE(
        waitFor([&] { return !dm.ServerAddresses().empty() && dm.ServerAddresses()[0].Replied == 1; }));
    EXPECT_EQ(dm.ServerAddresses()[0].Host, "127.0.0.1");
    EXPECT_EQ(dm.ServerAddresses()[0].Direct, 1);

    // Another user comes online: ordered first, counted.
    test::ProtocolClient bob(server.port());
    ASSERT_TRUE(bob.signIn("bob", "bob1"));
    sendStatus(bob, "bob", "Busy");
    ASSERT_TRUE(waitFor([&] { return d.FindUser("bob")->Presence == "Busy"; }));
    EXPECT_EQ(captions(dept(d, "Engineering")), (QStringList{"bob(Busy)", "carol", "dave"}));
    EXPECT_EQ(rootCaptions(d.tvAll())[0], "Engineering(1/3)");
    EXPECT_EQ(captions(d.OnlineNode()), QStringList{"bob"});
}

TEST_F(SessionTest, PresenceAlertsOnlyInTheRightDirections) {
    ASSERT_TRUE(signIn("alice", "alice1"));
    QSignalSpy balloons(c.dm.get(), &TdmMain::balloon);
    test::ProtocolClient bob(server.port());
    ASSERT_TRUE(bob.signIn("bob", "bob1"));
    struct Step {
        const char* word;
        const char* alert;  // "" for none
    } steps[] = {
        {"Online", " has just sign in."},     {"Away", ""},
        {"Online", " has just sign in."},     {"Busy", ""},
        {"Invisible", " has just sign out."}, {"N/A", " has just sign in."},
        {"Offline", " has just sign out."},   {"Offline", ""},
    };
    const QString home = QString::fromStdString(c.home.path()) + "/";
    for (const Step& s : steps) {
        balloons.clear();
        c.sounds->clear();
        sendStatus(bob, "bob", s.word);
        ASSERT_TRUE(waitFor([&] { return c.dm->directory().FindUser("bob")->Presence == s.word; })) << s.word;
        if (*s.alert) {
            ASSERT_EQ(balloons.size(), 1) << s.word;
            EXPECT_EQ(balloons[0].at(1).toString(), QString("bob") + s.alert);
            EXPECT_EQ(balloons[0].at(3).toInt(), 10);
            EXPECT_EQ(c.sounds->size(), 1);
            EXPECT_TRUE(
                c.sounds->first().endsWith(QString(s.alert).contains("in") ? "Online.wav" : "Offline.wav"));
        } else {
            EXPECT_EQ(balloons.size(), 0) << s.word;
            EXPECT_TRUE(c.sounds->isEmpty());
        }
    }
    // Own presence: no alert; "NOTILOGIN" off: no sign-in alert either.
    balloons.clear();
    c.dm->ChooseOwnState("Busy");
    ASSERT_TRUE(waitFor([&] { return c.dm->directory().FindUser("alice")->Presence == "Busy"; }));
    c.dm->WriteSetting("alice", "NOTILOGIN", "0");
    sendStatus(bob, "bob", "Online");
    ASSERT_TRUE(waitFor([&] { return c.dm->directory().FindUser("bob")->Presence == "Online"; }));
    EXPECT_EQ(balloons.size(), 0);
}

TEST_F(SessionTest, WrongPasswordShowsWrongUserAndDoesNotRetry) {
    QSignalSpy boxes(c.dm.get(), &TdmMain::messageBox);
    c.dm->OwnId = "alice";
    c.dm->OwnPassword = "nope";
    c.dm->SignIn(ServerEndpoint{"127.0.0.1", server.port(), {}});
    ASSERT_TRUE(waitFor([&] { return c.dm->NoReconnect; }));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].at(1).toString(), "Invalid Username or Password.");
    EXPECT_FALSE(c.dm->SignedIn);
    EXPECT_FALSE(c.dm->tcp().isEstablished());
}

TEST_F(SessionTest, KickOutByRepeatSignInStopsTheReSignIn) {
    ASSERT_TRUE(signIn("alice", "alice1"));
    QSignalSpy balloons(c.dm.get(), &TdmMain::balloon);
    QSignalSpy pages(c.dm.get(), &TdmMain::pageRequested);
    test::ProtocolClient other(server.port());
    ASSERT_TRUE(other.signIn("alice", "alice1"));
    ASSERT_TRUE(waitFor([&] { return c.dm->NoReconnect && !c.dm->SignedIn; }));
    ASSERT_GE(balloons.size(), 1);
    EXPECT_EQ(balloons.last().at(0).toString(), "Disconnection");
    EXPECT_EQ(balloons.last().at(1).toString(),
              "You have been signed out because you sign in at another location.");
    EXPECT_EQ(pages.last().at(0).toInt(), 1);
    // The trees stay, everybody offline; no attempt to come back.
    EXPECT_FALSE(c.dm->directory().Users().empty());
    test::spin(11000);
    EXPECT_EQ(c.dm->tcp().state(), Connection::State::Idle);
}

TEST_F(SessionTest, ReSignInAfterAServerRestartKeepsTreesAndAnnouncesTheState) {
    ASSERT_TRUE(signIn("alice", "alice1"));
    TdmMain& dm = *c.dm;
    dm.ChooseOwnState("Busy");
    ASSERT_TRUE(waitFor([&] { return dm.directory().FindUser("alice")->Presence == "Busy"; }));
    const TUser* carolBefore = dm.directory().FindUser("carol");
    const QStringList dirLines = dm.dispatcher().DirectoryLines();

    server.process().stop();
    ASSERT_TRUE(waitFor([&] { return !dm.SignedIn; }));
    EXPECT_TRUE(dm.tmLog().isActive());
    EXPECT_EQ(dm.directory().FindUser("carol"), carolBefore);
    ASSERT_TRUE(server.process().start());
    test::ProtocolClient carol(server.port());
    ASSERT_TRUE(carol.signIn("carol", "carol1"));
    ASSERT_TRUE(carol.send(common::StatusRecord{"carol", "Online"}.encode()));

    // tmLog tries every 10 s; then "login" with directory flag 1.
    ASSERT_TRUE(waitFor([&] { return dm.SignedIn; }, 25000));
    EXPECT_FALSE(dm.tmLog().isActive());
    EXPECT_EQ(dm.directory().FindUser("carol"), carolBefore);  // not rebuilt
    EXPECT_EQ(dm.dispatcher().DirectoryLines(), dirLines);
    EXPECT_EQ(dm.directory().FindUser("carol")->Presence, "Online");  // from the online list
    EXPECT_EQ(dm.OwnState, "Busy");
    bool announced = false;
    while (auto r = carol.readWord("status", 3000)) {
        const auto s = common::StatusRecord::decode(r->bytes);
        if (s && s->userId == "alice" && s->presence == "Busy") {
            announced = true;
            break;
        }
    }
    EXPECT_TRUE(announced);
}

}  // namespace
}  // namespace kiv::client
