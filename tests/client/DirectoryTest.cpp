/*
 * Tests the contact directory and two client helpers: building the department, presence and
 * personal trees from directory lines, moving and recaptioning users as their presence changes,
 * and applying an online list. Outside the fixture, the tests check which picture, tray icon and
 * menu images an own state gets, and how server probing sends datagrams and records echoes by
 * address. The fixture stores the own id that build() used so that later set() calls pass that
 * same id to updateUserState. Every test must call build() before user() or set().
 */
#include <gtest/gtest.h>

#include "ClientTestSupport.h"
#include "TreeCaptions.h"
#include "client/core/Directory.h"
#include "client/core/OwnStatePictures.h"
#include "client/core/ServerProbe.h"

namespace kiv::client {
namespace {

class DirectoryTest : public testing::Test {
  protected:
    // texts is declared before dir, so it is constructed first and is ready when dir is built from
    // it.
    DirectoryTest() : texts(common::Translations::builtIn(common::Program::Client)), dir(texts) {}

    // always feeds "My Contacts" and recent feeds "Recent Contacts". Each call rebuilds the trees
    // and replaces own and ownId_.
    void build(const QStringList& lines, const QString& ownId = "Me", const QStringList& always = {},
               const QStringList& recent = {}) {
        ownId_ = ownId;
        own = dir.buildTrees(lines, ownId, always, recent);
    }
    // The result of findUser is dereferenced directly, so only ids from the last build() may be
    // passed.
    User& user(const QString& id) { return *dir.findUser(id); }
    // The stored own id lets the directory treat the signed-in user's entry apart from the others,
    // as the later test on the own entry shows.
    void set(const QString& id, const QString& word) { dir.updateUserState(user(id), word, ownId_); }

    common::Translations texts;
    Directory dir;
    QString ownId_;
    std::optional<OwnEntry> own;
};

TEST_F(DirectoryTest, BuildsThreeTreesWithOwnEntryRecognisedIgnoringCase) {
    // The own id "me" matches the line "ME" ignoring case, and the entry keeps the line's
    // spelling. Department "7" appears as both "Sales" and "Sales Team", and "ann" is in "gone"'s
    // company among the always-contacts though "gone" has no line.
    build({test::directoryLine("ME", "7", "Sales"), test::directoryLine("carl", "7", "Sales"),
           test::directoryLine("ann", "3", "Admin", "Female"), test::directoryLine("bob", "7", "Sales Team"),
           test::directoryLine("zed", "0", "Others")},
          "me", {"ann", "gone"}, {"carl"});
    ASSERT_TRUE(own);
    EXPECT_EQ(own->id, "ME");
    EXPECT_EQ(own->deptId, "7");
    EXPECT_EQ(own->deptName, "Sales");
    // One department per id, named by its first line; sorted by caption.
    EXPECT_EQ(rootCaptions(dir.departmentTree()), (QStringList{"Admin(0/1)", "Others(0/1)", "Sales(0/2)"}));
    // departments() follows the order in which ids first appear, so index 0 is department 7, not
    // the first caption. The own entry is not listed in it.
    EXPECT_EQ(captions(dir.departments()[0]->node), (QStringList{"bob", "carl"}));
    EXPECT_EQ(rootCaptions(dir.presenceTree()), (QStringList{"Online(0)", "Offline(4)"}));
    // "My Department(0/2)" counts carl and bob but not the own entry. "My Contacts(0/1)" drops
    // "gone", which has no directory line.
    EXPECT_EQ(rootCaptions(dir.personalTree()),
              (QStringList{"My Contacts(0/1)", "My Department(0/2)", "Recent Contacts(0/1)"}));
    EXPECT_EQ(dir.alwaysContacts(), QStringList{"ann"});
    EXPECT_EQ(captions(dir.offlineNode()), (QStringList{"ann", "bob", "carl", "zed"}));
}

TEST_F(DirectoryTest, PresenceMovesRecaptionsOrdersAndCounts) {
    build({test::directoryLine("Me", "1", "Sales"), test::directoryLine("Carl", "1", "Sales"),
           test::directoryLine("bob", "1", "Sales"), test::directoryLine("ann", "1", "Sales", "Female"),
           test::directoryLine("dee", "1", "Sales")});
    set("dee", "Busy");  // from Offline: under "Online" with the plain name
    EXPECT_EQ(captions(dir.onlineNode()), QStringList{"dee"});
    // Online users come first, then the rest by name ignoring case ("bob" before "Carl"). A state
    // other than Online is shown in brackets.
    EXPECT_EQ(captions(dir.departments()[0]->node), (QStringList{"dee(Busy)", "ann", "bob", "Carl"}));
    set("dee", "Away");  // a later change shows the state in "Online" too
    EXPECT_EQ(captions(dir.onlineNode()), QStringList{"dee(Away)"});
    set("ann", "Invisible");  // counts as offline
    set("Carl", "Online");
    // An Invisible user is listed like an offline one, under the plain name. Carl (Online) sorts
    // before dee (Away) by name.
    EXPECT_EQ(captions(dir.departments()[0]->node), (QStringList{"Carl", "dee(Away)", "ann", "bob"}));
    // The count is online over total, with the own entry left out: Carl and dee of ann, bob, Carl
    // and dee give 2/4.
    EXPECT_EQ(dir.departments()[0]->node->caption, "Sales(2/4)");
    EXPECT_EQ(rootCaptions(dir.presenceTree()), (QStringList{"Online(2)", "Offline(2)"}));
    // Pictures by presence and gender.
    const auto image = [&](const QString& id) {
        for (TreeNode* n : dir.departmentTree()->allNodes())
            if (n->user && n->user->id == id)
                return dir.departmentTree()
                    ->data(dir.departmentTree()->indexOf(n), ContactTree::ImageIndexRole)
                    .toInt();
        return -100;
    };
    // Female and invisible, away, and online each give a different index.
    EXPECT_EQ(image("ann"), 2);
    EXPECT_EQ(image("dee"), 13);
    EXPECT_EQ(image("Carl"), 6);
}

// The own entry shows under Offline only while its state is Offline. Once Online it is in neither
// list.
TEST_F(DirectoryTest, OwnEntryIsListedOfflineWhileSignedOutOnly) {
    build({test::directoryLine("me", "1", "Sales"), test::directoryLine("bob", "1", "Sales")});
    set("me", "Offline");
    EXPECT_EQ(captions(dir.offlineNode()), (QStringList{"bob", "me"}));
    set("me", "Online");
    EXPECT_EQ(captions(dir.offlineNode()), QStringList{"bob"});
    EXPECT_TRUE(captions(dir.onlineNode()).isEmpty());
}

TEST_F(DirectoryTest, OnlineListMatchesTrimmedNamesIgnoringCase) {
    build({test::directoryLine("me", "1", "Sales"), test::directoryLine("bob", "1", "Sales"),
           test::directoryLine("ann", "1", "Sales")});
    // Each entry is an id, a tab and a state. " BOB " matches bob after trimming and ignoring
    // case. Ids with no directory line change nothing, and the own entry is not placed under
    // Online.
    dir.applyOnlineList({" BOB \tAway", "me\tOffline", "New sign in\tOffline", "nobody\tOnline"}, "me");
    EXPECT_EQ(user("bob").presence, "Away");
    EXPECT_EQ(captions(dir.onlineNode()), QStringList{"bob"});
}

// ownStatePictures maps a state word and gender to a picture file, a tray icon index and five menu
// image indices. Busy shares the N/A picture and tray icon.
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

// One datagram of 85 bytes is sent per listed address, in order, with duplicates kept.
TEST(ServerProbeTest, ProbesInOrderAndMatchesEchoesByAddress) {
    ServerProbe probe;
    QStringList sent;
    // CRLF separates the addresses; the trailing separator adds no fourth entry.
    probe.probe("127.0.0.2\r\n127.0.0.1\r\n127.0.0.2\r\n", 4000, common::CodePage::utf8(),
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
    probe.handleEcho(echo, {"127.0.0.1"}, 1974);
    echo.serverAddress = "127.0.0.99";  // no such entry: nothing changes
    probe.handleEcho(echo, {"127.0.0.1"}, 1974);
    const auto& l = probe.addresses();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_TRUE(l[0].replied == 1 && l[0].direct == 0 && l[2].replied == 1 && l[1].replied == 0);
    echo.serverAddress = "127.0.0.1";
    echo.seenIp = "127.0.0.1";
    // The seen address is local and the seen port equals the given 1974, so entry 1 becomes
    // direct.
    probe.handleEcho(echo, {"127.0.0.1"}, 1974);
    EXPECT_EQ(l[1].direct, 1);
    EXPECT_EQ(probe.pickServerAddress("tcp-host"), "127.0.0.2");
    // A failed send ends the probing; a new sign-in starts from scratch.
    sent.clear();
    // There is no trailing separator, yet there are still three entries. Sending to "b" fails, so
    // "c" is never sent.
    probe.probe("a\r\nb\r\nc", 4000, common::CodePage::utf8(),
                [&](const QString& host, quint16, const QByteArray&) {
                    sent << host;
                    return host != "b";
                });
    EXPECT_EQ(sent, (QStringList{"a", "b"}));
    // The list still holds all three new addresses, with the earlier replies cleared.
    EXPECT_EQ(probe.addresses().size(), 3u);
    EXPECT_EQ(probe.addresses()[0].replied, 0);
}

}  // namespace
}  // namespace kiv::client
