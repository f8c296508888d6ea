#include <gtest/gtest.h>

#include "client/core/Directory.h"
#include "TreeCaptions.h"
#include "client/core/OwnStatePictures.h"
#include "client/core/ServerProbe.h"

namespace kiv::client {
namespace {

// A directory line: sign-in name, display name, department id and name, gender.
QString line(const QString& id, const QString& deptId, const QString& dept, const QString& gender = "Male") {
    QStringList f(19);
    f[0] = id;
    f[1] = id;
    f[4] = deptId;
    f[5] = dept;
    f[6] = gender;
    return f.join('\t');
}


class DirectoryTest : public testing::Test {
  protected:
    DirectoryTest() : texts(common::Translations::builtIn(common::Program::Client)), dir(texts) {}

    void build(const QStringList& lines, const QString& ownId = "Me", const QStringList& always = {},
               const QStringList& recent = {}) {
        session.OwnId = ownId;
        dir.BuildTrees(lines, session, always, recent);
    }
    TUser& user(const QString& id) { return *dir.FindUser(id); }
    void set(const QString& id, const QString& word) { dir.UpdateUserState(user(id), word, session.OwnId); }

    common::Translations texts;
    Directory dir;
    SessionState session;
};

TEST_F(DirectoryTest, BuildsThreeTreesWithOwnEntryRecognisedIgnoringCase) {
    build({line("ME", "7", "Sales"), line("carl", "7", "Sales"), line("ann", "3", "Admin", "Female"),
           line("bob", "7", "Sales Team"), line("zed", "0", "Others")},
          "me", {"ann", "gone"}, {"carl"});
    EXPECT_EQ(session.OwnId, "ME");
    EXPECT_EQ(session.OwnDeptId, "7");
    EXPECT_EQ(session.OwnDeptName, "Sales");
    // One department per id, named by its first line; sorted by caption.
    EXPECT_EQ(rootCaptions(dir.tvAll()), (QStringList{"Admin(0/1)", "Others(0/1)", "Sales(0/2)"}));
    EXPECT_EQ(captions(dir.Depts()[0]->Node), (QStringList{"bob", "carl"}));
    EXPECT_EQ(rootCaptions(dir.tvActive()), (QStringList{"Online(0)", "Offline(4)"}));
    EXPECT_EQ(rootCaptions(dir.tvMyGroup()),
              (QStringList{"My Contacts(0/1)", "My Department(0/2)", "Recent Contacts(0/1)"}));
    EXPECT_EQ(dir.AlwaysContacts(), QStringList{"ann"});
    EXPECT_EQ(captions(dir.OfflineNode()), (QStringList{"ann", "bob", "carl", "zed"}));
}

TEST_F(DirectoryTest, PresenceMovesRecaptionsOrdersAndCounts) {
    build({line("Me", "1", "Sales"), line("Carl", "1", "Sales"), line("bob", "1", "Sales"),
           line("ann", "1", "Sales", "Female"), line("dee", "1", "Sales")});
    set("dee", "Busy");  // from Offline: under "Online" with the plain name
    EXPECT_EQ(captions(dir.OnlineNode()), QStringList{"dee"});
    EXPECT_EQ(captions(dir.Depts()[0]->Node), (QStringList{"dee(Busy)", "ann", "bob", "Carl"}));
    set("dee", "Away");  // a later change shows the state in "Online" too
    EXPECT_EQ(captions(dir.OnlineNode()), QStringList{"dee(Away)"});
    set("ann", "Invisible");  // counts as offline
    set("Carl", "Online");
    EXPECT_EQ(captions(dir.Depts()[0]->Node), (QStringList{"Carl", "dee(Away)", "ann", "bob"}));
    EXPECT_EQ(dir.Depts()[0]->Node->caption, "Sales(2/4)");
    EXPECT_EQ(rootCaptions(dir.tvActive()), (QStringList{"Online(2)", "Offline(2)"}));
    // Pictures by presence and gender.
    const auto image = [&](const QString& id) {
        for (TreeNode* n : dir.tvAll()->allNodes())
            if (n->user && n->user->Id == id)
                return dir.tvAll()->data(dir.tvAll()->indexOf(n), ContactTree::ImageIndexRole).toInt();
        return -100;
    };
    EXPECT_EQ(image("ann"), 2);
    EXPECT_EQ(image("dee"), 13);
    EXPECT_EQ(image("Carl"), 6);
}

TEST_F(DirectoryTest, OwnEntryIsListedOfflineWhileSignedOutOnly) {
    build({line("me", "1", "Sales"), line("bob", "1", "Sales")});
    set("me", "Offline");
    EXPECT_EQ(captions(dir.OfflineNode()), (QStringList{"bob", "me"}));
    set("me", "Online");
    EXPECT_EQ(captions(dir.OfflineNode()), QStringList{"bob"});
    EXPECT_TRUE(captions(dir.OnlineNode()).isEmpty());
}

TEST_F(DirectoryTest, OnlineListMatchesTrimmedNamesIgnoringCase) {
    build({line("me", "1", "Sales"), line("bob", "1", "Sales"), line("ann", "1", "Sales")});
    dir.ApplyOnlineList({" BOB \tAway", "me\tOffline", "New sign in\tOffline", "nobody\tOnline"}, "me");
    EXPECT_EQ(user("bob").Presence, "Away");
    EXPECT_EQ(captions(dir.OnlineNode()), QStringList{"bob"});
}

TEST(OwnStatePicturesTest, PicturesTrayAndMenuImagesByStateAndGender) {
    struct Case {
        const char* word;
        bool female;
        const char* picture;
        int tray;
    } cases[] = {
        {"Online", false, "man32.bmp", 0},         {"N/A", true, "girl32NA.bmp", 1},
        {"Busy", false, "man32NA.bmp", 1},         {"Invisible", true, "girl32IV.bmp", 2},
        {"Offline", false, "man32Offline.bmp", 3},
    };
    for (const Case& c : cases) {
        const OwnStatePictures p = ownStatePictures(c.word, c.female);
        EXPECT_EQ(p.picture, c.picture) << c.word;
        EXPECT_EQ(p.trayIcon, c.tray) << c.word;
    }
    EXPECT_EQ(ownStatePictures("N/A", true).menuImages, (std::array<int, 5>{0, 14, 14, 14, 15}));
    EXPECT_EQ(ownStatePictures("Away", false).menuImages, (std::array<int, 5>{6, 13, 13, 13, 12}));
}

TEST(ServerProbeTest, ProbesInOrderAndMatchesEchoesByAddress) {
    ServerProbe probe;
    QStringList sent;
    probe.ProbeServers("127.0.0.2\r\n127.0.0.1\r\n127.0.0.2\r\n", 4000, common::CodePage::utf8(),
                       [&](const QString& host, quint16 port, const QByteArray& d) {
                           EXPECT_EQ(port, 4000);
                           EXPECT_EQ(d.size(), 85);
                           sent << host;
                           return true;
                       });
    EXPECT_EQ(sent, (QStringList{"127.0.0.2", "127.0.0.1", "127.0.0.2"}));
    common::CServerDatagram echo;
    echo.serverAddress = "127.0.0.2";
    echo.seenIp = "127.0.0.9";  // translated: replied, not direct
    echo.seenPort = "1974";
    probe.HandleServerEcho(echo, {"127.0.0.1"}, 1974);
    echo.serverAddress = "127.0.0.99";  // no such entry: nothing changes
    probe.HandleServerEcho(echo, {"127.0.0.1"}, 1974);
    const auto& l = probe.ServerAddresses();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_TRUE(l[0].Replied == 1 && l[0].Direct == 0 && l[2].Replied == 1 && l[1].Replied == 0);
    echo.serverAddress = "127.0.0.1";
    echo.seenIp = "127.0.0.1";
    probe.HandleServerEcho(echo, {"127.0.0.1"}, 1974);
    EXPECT_EQ(l[1].Direct, 1);
    EXPECT_EQ(probe.PickServerAddress("tcp-host"), "127.0.0.2");
    // A failed send ends the probing; a new sign-in starts from scratch.
    sent.clear();
    probe.ProbeServers("a\r\nb\r\nc", 4000, common::CodePage::utf8(), [&](const QString& host, quint16, const QByteArray&) {
        sent << host;
        return host != "b";
    });
    EXPECT_EQ(sent, (QStringList{"a", "b"}));
    EXPECT_EQ(probe.ServerAddresses().size(), 3u);
    EXPECT_EQ(probe.ServerAddresses()[0].Replied, 0);
}

}  // namespace
}  // namespace kiv::client
