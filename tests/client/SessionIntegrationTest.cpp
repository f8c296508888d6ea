// The client core against the real headless server on loopback.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "ClientTestSupport.h"
#include "TreeCaptions.h"
#include "client/core/RecordRouter.h"
#include "common/SessionRecords.h"

namespace kiv::client {
namespace {

using test::waitFor;

TreeNode* dept(Directory& d, const QString& name) {
    for (const auto& x : d.departments())
        if (x->name == name) return x->node;
    return nullptr;
}

class SessionTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.process().errors();
        ASSERT_TRUE(c.core->create());
        ASSERT_TRUE(c.core->udp().isStarted());
    }
    // Signs the client in as the login dialog does.
    bool signIn(const QString& user, const QString& password) {
        ClientCore& core = *c.core;
        core.session().signIn(user, password, ServerEndpoint{"127.0.0.1", server.port(), {}});
        return waitFor([&] { return core.state().signedIn; });
    }
    void sendStatus(test::ProtocolClient& who, const std::string& name, const std::string& word) {
        ASSERT_TRUE(who.send(common::StatusRecord{name, word}.encode()));
    }

    test::DemoServer server;
    test::TestClient c;
};

TEST_F(SessionTest, SignInBuildsTheTreesAndProbesTheServer) {
    QSignalSpy pages(&c.core->events(), &ClientEvents::pageRequested);
    ASSERT_TRUE(signIn("alice", "alice1"));
    ClientCore& core = *c.core;
    EXPECT_EQ(core.state().ownDeptName, "Management");
    EXPECT_EQ(core.state().rights, "11111111");
    EXPECT_EQ(core.state().serverUdpPort, server.process().udpPort());
    EXPECT_EQ(pages.last().at(0).toInt(), 0);
    Directory& d = core.directory();
    EXPECT_EQ(rootCaptions(d.departmentTree()),
              (QStringList{"Engineering(0/3)", "Management(0/0)", "Others(0/1)", "Sales(0/3)"}));
    EXPECT_EQ(captions(dept(d, "Engineering")), (QStringList{"bob", "carol", "dave"}));
    EXPECT_EQ(rootCaptions(d.presenceTree()), (QStringList{"Online(0)", "Offline(7)"}));
    // Settings of the last sign-in.
    EXPECT_EQ(core.settings().read("", "SERVER", ""), "127.0.0.1");
    EXPECT_EQ(core.settings().read("", "PORT", ""), QString::number(server.port()));
    EXPECT_EQ(core.settings().read("", "USERID", ""), "alice");
    // The probe: loopback answers and sees this client directly.
    ASSERT_TRUE(waitFor(
        [&] { return !core.probe().addresses().empty() && core.probe().addresses()[0].replied == 1; }));
    EXPECT_EQ(core.probe().addresses()[0].host, "127.0.0.1");
    EXPECT_EQ(core.probe().addresses()[0].direct, 1);

    // Another user comes online: ordered first, counted.
    test::ProtocolClient bob(server.port());
    ASSERT_TRUE(bob.signIn("bob", "bob1"));
    sendStatus(bob, "bob", "Busy");
    ASSERT_TRUE(waitFor([&] { return d.findUser("bob")->presence == "Busy"; }));
    EXPECT_EQ(captions(dept(d, "Engineering")), (QStringList{"bob(Busy)", "carol", "dave"}));
    EXPECT_EQ(rootCaptions(d.departmentTree())[0], "Engineering(1/3)");
    EXPECT_EQ(captions(d.onlineNode()), QStringList{"bob"});
}

TEST_F(SessionTest, PresenceAlertsOnlyInTheRightDirections) {
    ASSERT_TRUE(signIn("alice", "alice1"));
    QSignalSpy balloons(&c.core->events(), &ClientEvents::balloon);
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
    // The steps are a minute apart on the sounds' clock (the same sound
    // within a second plays once).
    qint64 now = 0;
    c.core->sounds().setClock([&now] { return now; });
    for (const Step& s : steps) {
        now += 60000;
        balloons.clear();
        c.sounds->clear();
        sendStatus(bob, "bob", s.word);
        ASSERT_TRUE(waitFor([&] { return c.core->directory().findUser("bob")->presence == s.word; }))
            << s.word;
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
    c.core->session().chooseOwnState("Busy");
    ASSERT_TRUE(waitFor([&] { return c.core->directory().findUser("alice")->presence == "Busy"; }));
    c.core->settings().write("alice", "NOTILOGIN", "0");
    sendStatus(bob, "bob", "Online");
    ASSERT_TRUE(waitFor([&] { return c.core->directory().findUser("bob")->presence == "Online"; }));
    EXPECT_EQ(balloons.size(), 0);
}

TEST_F(SessionTest, WrongPasswordShowsWrongUserAndDoesNotRetry) {
    QSignalSpy boxes(&c.core->events(), &ClientEvents::messageBox);
    c.core->session().signIn("alice", "nope", ServerEndpoint{"127.0.0.1", server.port(), {}});
    ASSERT_TRUE(waitFor([&] { return c.core->state().noReconnect; }));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].at(1).toString(), "Invalid Username or Password.");
    EXPECT_FALSE(c.core->state().signedIn);
    EXPECT_FALSE(c.core->connection().isEstablished());
}

TEST_F(SessionTest, KickOutByRepeatSignInStopsTheReSignIn) {
    ASSERT_TRUE(signIn("alice", "alice1"));
    QSignalSpy balloons(&c.core->events(), &ClientEvents::balloon);
    QSignalSpy pages(&c.core->events(), &ClientEvents::pageRequested);
    test::ProtocolClient other(server.port());
    ASSERT_TRUE(other.signIn("alice", "alice1"));
    ASSERT_TRUE(waitFor([&] { return c.core->state().noReconnect && !c.core->state().signedIn; }));
    ASSERT_GE(balloons.size(), 1);
    EXPECT_EQ(balloons.last().at(0).toString(), "Disconnection");
    EXPECT_EQ(balloons.last().at(1).toString(),
              "You have been signed out because you sign in at another location.");
    EXPECT_EQ(pages.last().at(0).toInt(), 1);
    // The trees stay, everybody offline; no attempt to come back.
    EXPECT_FALSE(c.core->directory().users().empty());
    test::spin(11000);
    EXPECT_EQ(c.core->connection().state(), Connection::State::Idle);
}

TEST_F(SessionTest, ReSignInAfterAServerRestartKeepsTreesAndAnnouncesTheState) {
    ASSERT_TRUE(signIn("alice", "alice1"));
    ClientCore& core = *c.core;
    core.session().chooseOwnState("Busy");
    ASSERT_TRUE(waitFor([&] { return core.directory().findUser("alice")->presence == "Busy"; }));
    const User* carolBefore = core.directory().findUser("carol");

    server.process().stop();
    ASSERT_TRUE(waitFor([&] { return !core.state().signedIn; }));
    EXPECT_TRUE(core.session().reconnectTimer().isActive());
    EXPECT_EQ(core.directory().findUser("carol"), carolBefore);
    ASSERT_TRUE(server.process().start());
    test::ProtocolClient carol(server.port());
    ASSERT_TRUE(carol.signIn("carol", "carol1"));
    ASSERT_TRUE(carol.send(common::StatusRecord{"carol", "Online"}.encode()));

    // The re-sign-in tries every 10 s; then "login" with directory flag 1.
    ASSERT_TRUE(waitFor([&] { return core.state().signedIn; }, 25000));
    EXPECT_FALSE(core.session().reconnectTimer().isActive());
    EXPECT_EQ(core.directory().findUser("carol"), carolBefore);         // not rebuilt
    EXPECT_EQ(core.directory().findUser("carol")->presence, "Online");  // from the online list
    EXPECT_EQ(core.state().ownState, "Busy");
    // Carol is read in short steps so that the client's events keep running.
    const bool announced = waitFor(
        [&carol] {
            while (auto r = carol.read(10)) {
                if (r->word() != "status") continue;
                const auto s = common::StatusRecord::decode(r->bytes);
                if (s && s->userId == "alice" && s->presence == "Busy") return true;
            }
            return false;
        },
        10000);
    EXPECT_TRUE(announced);
}

}  // namespace
}  // namespace kiv::client
