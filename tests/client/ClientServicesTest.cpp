// The client's small services on their own: the window registry, the
// record router, the contact and history stores, the call devices.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QSqlQuery>
#include <QVariant>
#include <tuple>

#include "ClientTestSupport.h"
#include "client/core/CallDevices.h"
#include "client/core/ClientCore.h"
#include "client/core/Connection.h"
#include "client/core/ContactStore.h"
#include "client/core/DirectoryEntries.h"
#include "client/core/HistoryStore.h"
#include "client/core/IdleWatcher.h"
#include "client/core/LocalDatabase.h"
#include "client/core/RecordRouter.h"
#include "client/core/SidePanelMode.h"
#include "client/core/TrayAlert.h"
#include "client/core/WindowRegistry.h"
#include "common/SessionRecords.h"
#include "common/TextKeys.h"

namespace kiv::client {
namespace {

// A registered window that counts what the core tells it.
struct FakeConversation : test::QuietConversation {
    // Registers the window at construction and starts it visible, unlike QuietConversation, so a
    // test hides it by hand. The session id and voice flag fill the call slot that session lookup
    // and anyMediaInUse read.
    FakeConversation(WindowRegistry& r, QString peer, QString session = {}, bool voice = false)
        : registry(r) {
        about.peerId = std::move(peer);
        slot.sessionId = std::move(session);
        slot.voiceActive = voice;
        visible = true;
        registry.add(this);
    }
    void setSignedIn(bool on) override { signedIn = on; }
    void userStateChanged(const User&) override { ++stateChanges; }
    // A window that goes unregisters itself, as the real ones do.
    void dispose() override {
        registry.remove(this);
        disposed = true;
    }
    // Held by reference for dispose, so the registry must outlive the window; each test here
    // declares the registry before its windows.
    WindowRegistry& registry;
    bool signedIn = false;
    int stateChanges = 0;
    bool disposed = false;
};

// Unlike FakeConversation, this does not register itself; the test adds it with add.
struct FakeTransfer : TransferHandle {
    void dispose() override { disposed = true; }
    bool disposed = false;
};

TEST(WindowRegistryTest, FindsTellsAndDisposesConversationsAndTransfersAlike) {
    WindowRegistry r;
    // Three windows: a plain one, one in a voice call under session "{S1}", and one with an empty
    // peer id.
    FakeConversation ann(r, "ann"), call(r, "bob", "{S1}", true), group(r, "");
    FakeTransfer file;
    r.add(&file);
    EXPECT_EQ(r.findConversationByPeer("bob"), &call);
    EXPECT_EQ(r.findConversationByPeer("nobody"), nullptr);
    EXPECT_EQ(r.findConversationBySession("{S1}"), &call);
    // True only because "call" was built with voice active.
    EXPECT_TRUE(r.anyMediaInUse());
    r.setSignedIn(true);
    r.userStateChanged(User{});
    // Each broadcast reaches every registered window exactly once: one notice each, not one per
    // broadcast per window.
    for (FakeConversation* w : {&ann, &call, &group}) {
        EXPECT_TRUE(w->signedIn);
        EXPECT_EQ(w->stateChanges, 1);
    }
    // Disposing empties both lists first, so windows that unregister
    // themselves while going do not disturb the walk.
    r.disposeAll();
    EXPECT_TRUE(ann.disposed && call.disposed && group.disposed && file.disposed);
    EXPECT_TRUE(r.conversations().isEmpty());
    EXPECT_TRUE(r.transfers().isEmpty());
    // False after disposal, although "call" still has voice active in its slot: the answer comes
    // only from windows still registered.
    EXPECT_FALSE(r.anyMediaInUse());
}

TEST(SidePanelModeTest, EachModeHasOneWordAndOnlyThoseWordsNameAMode) {
    const std::pair<SidePanelMode, QString> words[] = {
        {SidePanelMode::MemberList, "memberlist"},
        {SidePanelMode::Invitation, "invite"},
        {SidePanelMode::VoiceCall, "audio"},
        {SidePanelMode::VideoCall, "video"},
    };
    for (const auto& [mode, word] : words) {
        EXPECT_EQ(sidePanelWord(mode), word);
        EXPECT_EQ(sidePanelModeFromWord(word), mode) << word.toStdString();
    }
    // Matching is exact: a different letter case, a synonym, a leading space, a trailing CR LF and
    // the empty string all name no mode.
    for (const char* other : {"", "Audio", "voice", "members", " invite", "video\r\n"})
        EXPECT_EQ(sidePanelModeFromWord(other), std::nullopt) << other;
}

TEST(RecordRouterTest, EachKindGoesToItsReceiverAndUnclaimedKindsAreDropped) {
    Connection connection;
    RecordRouter router(connection);
    QStringList seen;
    router.setReceiver(common::Command::Status, [&](const common::RawRecord& r) {
        seen << "status " + QString::fromStdString(common::StatusRecord::decode(r.bytes)->presence);
    });
    // The second receiver for KikOut replaces this one, so "first" never appears in the list.
    router.setReceiver(common::Command::KikOut, [&](const common::RawRecord&) { seen << "first"; });
    router.setReceiver(common::Command::KikOut, [&](const common::RawRecord&) { seen << "kikout"; });
    router.route(test::rawRecord(common::StatusRecord{"ann", "Busy"}.encode()));
    // A record kind without a receiver is dropped quietly and does not stop the records routed
    // after it.
    router.route(test::rawRecord(common::ChgPassRecord{"ann", "x"}.encode()));  // nobody registered
    router.route(test::rawRecord(common::KikOutRecord{"bye"}.encode()));
    // Entries appear in arrival order: the status first, then the kikout.
    EXPECT_EQ(seen, (QStringList{"status Busy", "kikout"}));
}

// A receiver that throws (a settings store on a full disk) is reported, once
// to the user, and the records behind it, in the same arrival and in later
// ones, are still handled.
TEST(RecordRouterTest, AReceiverThatThrowsSilencesNothingBehindIt) {
    test::TestClient c;
    ASSERT_TRUE(c.core->create());
    // Port 0 lets the system pick a free port; the client's connection goes there instead of to a
    // real server.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    test::signInWithoutServer(
        *c.core, "me", {test::directoryLine("me", "1", "Sales"), test::directoryLine("ann", "1", "Sales")},
        "11111111", &listener);
    // The test waits for the client's socket and writes raw records to the client through its far
    // end.
    ASSERT_TRUE(test::waitFor([&] { return listener.hasPendingConnections(); }));
    QTcpSocket* server = listener.nextPendingConnection();
    QSignalSpy boxes(&c.core->events(), &ClientEvents::messageBox);
    // Replaces the core's ChgInfo receiver with one that throws on every call.
    c.core->router().setReceiver(common::Command::ChgInfo, [](const common::RawRecord&) {
        throw SettingsError("settings store: disk full");
    });
    const auto presenceOfAnn = [&] { return c.core->directory().findUser("ann")->presence; };

    // Both records go out in one write, so they arrive together; the status behind the throwing
    // record must still change ann's presence to Busy.
    common::Bytes burst = common::ChgInfoRecord{}.encode();
    const common::Bytes busy = common::StatusRecord{"ann", "Busy"}.encode();
    burst.insert(burst.end(), busy.begin(), busy.end());
    server->write(reinterpret_cast<const char*>(burst.data()), static_cast<qint64>(burst.size()));
    ASSERT_TRUE(test::waitFor([&] { return presenceOfAnn() == "Busy"; }));

    // The second round uses separate writes, so a later arrival is also handled after a throw.
    const common::Bytes later = common::ChgInfoRecord{}.encode();
    const common::Bytes away = common::StatusRecord{"ann", "Away"}.encode();
    server->write(reinterpret_cast<const char*>(later.data()), static_cast<qint64>(later.size()));
    server->write(reinterpret_cast<const char*>(away.data()), static_cast<qint64>(away.size()));
    ASSERT_TRUE(test::waitFor([&] { return presenceOfAnn() == "Away"; }));

    // Each of the two throws is counted as a fault, but the user sees only one message box, of
    // kind Error and carrying the exception text.
    EXPECT_EQ(c.core->faults().count(), 2);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0][0].value<MessageKind>(), MessageKind::Error);
    EXPECT_TRUE(boxes[0][1].toString().contains("disk full")) << boxes[0][1].toString().toStdString();
}

// Each test opens a fresh LocalDatabase in its own temporary folder with an empty file name, so
// rows never carry over between tests.
class StoreTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_db.open("", QString::fromStdString(m_dir.path())).ok()); }
    // Writes a contact row straight into T_CONTACT with bound values, so an owner such as "o'neil"
    // is stored as plain data.
    void contact(const QString& owner, const QString& style, const QString& who, const QString& time) {
        QSqlQuery q(m_db.db());
        q.prepare("INSERT INTO T_CONTACT (USERID, CONTACTSTYLE, CONTACT, CONTACTTIME) VALUES (?, ?, ?, ?)");
        for (const QString& v : {owner, style, who, time}) q.addBindValue(v);
        ASSERT_TRUE(q.exec());
    }
    test::TempDir m_dir;
    LocalDatabase m_db;
};

TEST_F(StoreTest, ContactListsByOwnerStyleAndTime) {
    contact("ann", "always", "zed", "2026-01-03 00:00:00");
    contact("ann", "always", "bob", "2026-01-01 00:00:00");
    contact("o'neil", "always", "carl", "2026-01-01 00:00:00");
    contact("ann", "recent", "late", "2026-03-01 00:00:00");
    contact("ann", "recent", "early", "2026-01-01 00:00:00");
    contact("ann", "recent", "middle", "2026-02-01 00:00:00");
    ContactStore store(m_db.db());
    using L = ContactStore::List;
    // The Always list comes back in insertion order: "zed" was inserted before "bob" although it
    // sorts later.
    EXPECT_EQ(store.load("ann", L::Always), (QStringList{"zed", "bob"}));               // table order
    // The Recent list is sorted by time, newest first: March, February, January.
    EXPECT_EQ(store.load("ann", L::Recent), (QStringList{"late", "middle", "early"}));  // latest first
    EXPECT_EQ(store.load("ann", L::Recent, 2), (QStringList{"late", "middle"}));
    // An owner containing a quote is matched exactly and finds only its own row.
    EXPECT_EQ(store.load("o'neil", L::Always), QStringList{"carl"});
    ASSERT_TRUE(QSqlQuery(m_db.db()).exec("DROP TABLE T_CONTACT"));
    // Unlike ClientSettings, the store throws nothing when its table is gone.
    EXPECT_TRUE(store.load("ann", L::Always).isEmpty());  // logged, shown as empty
}

TEST_F(StoreTest, HistoryRowsKeepEveryValueAsGiven) {
    HistoryStore history(m_db.db());
    // Quotes in the ids, CR LF and SQL-like text in the message test that every value is stored
    // unchanged.
    HistoryRow row{"o'neil",
                   "O'Neil",
                   "ann",
                   "Ann",
                   "hi /p01\r\n'; DROP TABLE T_MSGREC; --",
                   "o'neil",
                   QDateTime(QDate(2026, 12, 13), QTime(9, 5, 7)),
                   true};
    ASSERT_TRUE(history.append(row).ok());
    QSqlQuery q(m_db.db());
    ASSERT_TRUE(q.exec(
        "SELECT SENDERID, SENDERNAME, RECEIVERID, RECEIVERNAME, MSG, RECORDERID, SENDTIME, OFFLINE, ID "
        "FROM T_MSGREC"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), "o'neil");
    EXPECT_EQ(q.value(3).toString(), "Ann");
    EXPECT_EQ(q.value(4).toString(), row.message);
    EXPECT_EQ(q.value(6).toDateTime(), row.sendTime);
    // The offline flag true is stored as 1.
    EXPECT_EQ(q.value(7).toInt(), 1);
    // The ID column is not in HistoryRow; the table fills it in.
    EXPECT_FALSE(q.value(8).isNull());
    // Ends the open SELECT before the table is dropped, so the query does not hold the table while
    // DROP runs.
    q.finish();
    ASSERT_TRUE(QSqlQuery(m_db.db()).exec("DROP TABLE T_MSGREC"));
    // A failed append is reported through the result's ok(), not thrown.
    EXPECT_FALSE(history.append(row).ok());
}

TEST(TrayAlertTest, BlinksForHiddenConversationsUntilAcknowledged) {
    WindowRegistry r;
    auto played = std::make_shared<QStringList>();
    test::TempDir home;
    // Only Sent.wav exists in the sound folder, so it is the only sound that can be recorded.
    std::filesystem::create_directories(home.path() + "/Sound");
    test::writeFile(home.path() + "/Sound/Sent.wav", "RIFF");
    // The base path ends in "/", and the played path is that base followed by "Sound/Sent.wav".
    SoundEffects sounds(std::make_unique<test::RecordingSoundPlayer>(played),
                        QString::fromStdString(home.path()) + "/");
    TrayAlert alert(r, sounds);
    QSignalSpy blink(&alert, &TrayAlert::blinkingChanged);
    QSignalSpy flash(&alert, &TrayAlert::flashRequested);
    FakeConversation shown(r, "ann");
    // With only a visible window there is nothing to signal.
    alert.checkWindows();
    EXPECT_FALSE(alert.isBlinking());
    FakeConversation first(r, "bob"), second(r, "carl");
    first.visible = second.visible = false;
    alert.checkWindows();
    ASSERT_TRUE(alert.isBlinking());
    // A check while already blinking emits no second blinkingChanged, so the spy still holds one
    // signal.
    alert.checkWindows();  // already blinking: no second start
    EXPECT_EQ(blink.size(), 1);
    // A tick while blinking requests the flash on; by this point Sent.wav has been played once.
    alert.notifyTick();
    EXPECT_EQ(flash.last().at(0).toBool(), true);
    EXPECT_EQ(*played, QStringList{QString::fromStdString(home.path()) + "/Sound/Sent.wav"});
    // One double click shows the first hidden window; the next check blinks for the other.
    EXPECT_EQ(alert.acknowledge(), &first);
    EXPECT_TRUE(first.visible);
    EXPECT_FALSE(second.visible);
    EXPECT_FALSE(alert.isBlinking());
    // The first tick after acknowledging requests the flash off.
    alert.notifyTick();
    EXPECT_EQ(flash.last().at(0).toBool(), false);
    // Only the next check notices that "second" is still hidden and starts blinking again.
    alert.checkWindows();
    EXPECT_TRUE(alert.isBlinking());
    EXPECT_EQ(alert.acknowledge(), &second);
    alert.checkWindows();
    EXPECT_FALSE(alert.isBlinking());
    // Blinking started twice, but only one sound was played over the whole test.
    EXPECT_EQ(played->size(), 1);
}

// The device choice the set-up wizard stored, as a call page reads it, and
// the mixer lines it names.
TEST_F(StoreTest, CallDevicesReadTheStoredChoiceAndMoveOnlyTheChosenLines) {
    ClientSettings settings(m_db.db());
    const auto mixer = std::make_shared<test::RecordingCallAudio::Log>();
    test::RecordingCallAudio audio(mixer);
    CallDevices devices(settings, audio);
    // Before anything is stored, no choice counts as made, whether or not a camera is included.
    EXPECT_FALSE(devices.chosenOnce(false));
    EXPECT_FALSE(devices.chosenOnce(true));

    // What the settings hold, and the line each value lands in.
    settings.write({}, "DSTMIC", "1");
    // Surrounding spaces are trimmed, so " 0 " reads as 0; "-1" is kept as -1.
    settings.write({}, "CNTMIC", " 0 ");
    settings.write({}, "DSTSPK", "2");
    settings.write({}, "CNTSPK", "-1");
    settings.write({}, "CAMDRIVER", "camera");  // not a number: none
    // The choice counts as made with the camera included, even though the camera value is not a
    // number.
    EXPECT_TRUE(devices.chosenOnce(false));
    EXPECT_TRUE(devices.chosenOnce(true));
    CallSlot call;
    // Set to 5 so the test can see that a read without the camera leaves the field alone.
    call.cameraDriver = 5;
    devices.readChoice(call, false);
    EXPECT_EQ(std::make_tuple(call.micDestination, call.micConnection, call.speakerDestination,
                              call.speakerConnection, call.cameraDriver),
              std::make_tuple(1, 0, 2, -1, 5));  // the camera only when asked for
    // With the camera asked for, the non-numeric "camera" becomes -1.
    devices.readChoice(call, true);
    EXPECT_EQ(call.cameraDriver, -1);

    // The speakers' destination line itself has a volume; a line the mixer
    // lacks has none; no microphone connection means no microphone line.
    mixer->volumes[{1, 0}] = 30000;
    CallDevices::Volumes v = devices.volumes(call);
    EXPECT_EQ(v.microphone, 30000);
    EXPECT_EQ(v.speaker, std::nullopt);
    mixer->volumes[{2, -1}] = 40000;
    // A microphone connection of -1 means no microphone line, even though (1, 0) still has a
    // volume in the mixer.
    call.micConnection = -1;
    v = devices.volumes(call);
    EXPECT_EQ(v.microphone, std::nullopt);
    EXPECT_EQ(v.speaker, 40000);
    EXPECT_TRUE(mixer->calls.isEmpty());  // reading moves no line
    call.micConnection = 0;
    devices.setMicrophoneVolume(call, 100);
    devices.setSpeakerVolume(call, 200);
    // Each setter calls setVolume once on its own line, with the value passed through unchanged:
    // mic (1, 0) and speaker (2, -1).
    EXPECT_EQ(mixer->calls, (QStringList{"setVolume 1 0 100", "setVolume 2 -1 200"}));

    // A store that cannot be read counts as no choice: nothing is thrown.
    ASSERT_TRUE(QSqlQuery(m_db.db()).exec("DROP TABLE T_INI"));
    EXPECT_FALSE(devices.chosenOnce(false));
    EXPECT_FALSE(devices.chosenOnce(true));
    // A failed read resets all five fields to -1, including the camera, which was asked for.
    devices.readChoice(call, true);
    EXPECT_EQ(std::make_tuple(call.micDestination, call.micConnection, call.speakerDestination,
                              call.speakerConnection, call.cameraDriver),
              std::make_tuple(-1, -1, -1, -1, -1));
}

class SignedInTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(c.core->create());
        QStringList lines;
        // Ids u00 to u25, zero-padded to two digits, so their text order matches their number
        // order.
        for (int i = 0; i < 26; ++i)
            lines << test::directoryLine(QString("u%1").arg(i, 2, 10, QChar('0')), "1", "Sales");
        // o'neil sits in another department, Admin with id 2.
        lines << test::directoryLine("me", "1", "Sales") << test::directoryLine("o'neil", "2", "Admin");
        // 25 recent rows, u00 the oldest; two "always" rows, one of them no longer in the directory.
        ContactStore& store = c.core->contacts();
        const QDateTime t0(QDate(2026, 1, 1), QTime(8, 0));
        // Only u00 to u24 get Recent rows, one minute apart, so u24 is the newest and u25 has no
        // row.
        for (int i = 0; i < 25; ++i)
            ASSERT_TRUE(
                store.touchRecent("me", QString("u%1").arg(i, 2, 10, QChar('0')), t0.addSecs(i * 60)).ok());
        // "gone" is not in the directory, so it stays in the table but never reaches the tree.
        ASSERT_TRUE(store.addAlways("me", "gone").ok());
        ASSERT_TRUE(store.addAlways("me", "o'neil").ok());
        test::signInWithoutServer(*c.core, "me", lines);
        ASSERT_TRUE(c.core->state().signedIn);
    }
    // Lists the ids under a tree node in the tree's own order.
    QStringList children(TreeNode* root) {
        QStringList out;
        for (const auto& n : root->children) out << n->user->id;
        return out;
    }
    test::TestClient c;
};

TEST_F(SignedInTest, ContactListsShowTheLatestRecentAndFollowEveryChange) {
    Directory& dir = c.core->directory();
    // The twenty latest (shown in the tree's order); rows beyond them stay in the table.
    QStringList latest;
    // 25 rows minus the 20 shown leaves out the five oldest, u00 to u04.
    for (int i = 5; i < 25; ++i) latest << QString("u%1").arg(i, 2, 10, QChar('0'));
    EXPECT_EQ(children(dir.recentNode()), latest);
    EXPECT_EQ(c.core->contacts().load("me", ContactStore::List::Recent).size(), 25);
    EXPECT_EQ(children(dir.myContactsNode()), QStringList{"o'neil"});
    EXPECT_EQ(dir.alwaysContacts(), QStringList{"o'neil"});

    ContactLists& lists = c.core->contactLists();
    // A fixed clock after every stored stamp, so each touch becomes the newest row.
    lists.now = [] { return QDateTime(QDate(2026, 6, 1), QTime(9, 0)); };
    // A contact with no Recent row goes to the front of the tree under the caption it was given.
    lists.touchRecent("u25", "U 25");  // new: first at once
    EXPECT_EQ(dir.recentNode()->children.front()->caption, "U 25");
    lists.touchRecent("u10", "u10");  // existing: stamped, not moved, no second node
    // 20 nodes plus the new u25 make 21; touching u10 added no node.
    EXPECT_EQ(dir.recentNode()->children.size(), 21u);
    EXPECT_EQ(c.core->contacts().load("me", ContactStore::List::Recent, 2), (QStringList{"u10", "u25"}));

    // Of the four ids, o'neil is already listed, and "nobody" and "me2" are not in the directory.
    // Only u01 is added, to both the tree and the table.
    lists.addAlways({"u01", "o'neil", "nobody", "me2"});
    EXPECT_EQ(dir.alwaysContacts(), (QStringList{"o'neil", "u01"}));
    EXPECT_EQ(c.core->contacts().load("me", ContactStore::List::Always),
              (QStringList{"gone", "o'neil", "u01"}));
    // The number after the slash follows the list's two entries; removing one drops it to 1.
    EXPECT_EQ(dir.myContactsNode()->caption, "My Contacts(0/2)");

    lists.remove(dir.myContactsNode()->children.front().get());  // o'neil
    EXPECT_EQ(dir.alwaysContacts(), QStringList{"u01"});
    EXPECT_EQ(c.core->contacts().load("me", ContactStore::List::Always), (QStringList{"gone", "u01"}));
    EXPECT_EQ(dir.myContactsNode()->caption, "My Contacts(0/1)");
    // Removing a node under the own department node changes nothing; the department keeps its 26
    // children.
    lists.remove(dir.myDeptNode()->children.front().get());  // not a personal list: left alone
    EXPECT_EQ(dir.myDeptNode()->children.size(), 26u);
}

TEST_F(SignedInTest, APasswordChangeUpdatesTheRememberedPasswordOnly) {
    ClientSettings& st = c.core->settings();
    // Runs once with remember on and once with it off; the in-memory password changes in both
    // runs.
    for (const bool remember : {true, false}) {
        SCOPED_TRACE(remember ? "remembered" : "not remembered");
        st.setFlag(settings::kRememberPassword, remember, "me");
        st.setValue(settings::kPassword, remember ? "old" : "", "me");
        c.core->router().route(
            test::rawRecord(common::ChgPassRecord{"me", "new7"}.encode(c.core->codePage())));
        EXPECT_EQ(c.core->state().ownPassword, "new7");
        // The stored password changes only when remember is on; otherwise it stays empty.
        EXPECT_EQ(st.value(settings::kPassword, "me"), remember ? "new7" : "");
    }
}

// The server echoes only a password change that is in force: without an
// echo the user learns that the password did not change.
TEST_F(SignedInTest, APasswordChangeWithoutAnAnswerIsReportedAsNotMade) {
    ClientSession& session = c.core->session();
    // The connection goes to a listener that never answers, so no echo can arrive unless the test
    // routes one.
    ASSERT_TRUE(test::waitFor([&] { return c.core->connection().isEstablished(); }));
    QSignalSpy boxes(&c.core->events(), &ClientEvents::messageBox);
    // Shortens the answer timer to 50 ms so the test does not wait for the default interval.
    session.changeAnswerTimer().setInterval(50);
    ASSERT_TRUE(session.changePassword("new7"));
    ASSERT_TRUE(test::waitFor([&] { return boxes.size() == 1; }));
    EXPECT_EQ(boxes[0][1].toString(), c.core->text(keys::kPwdnotchanged));
    // The password stays "pw", the one signInWithoutServer signed in with.
    EXPECT_EQ(session.state().ownPassword, "pw");

    // Answered in time: the change is confirmed and nothing else is said.
    ASSERT_TRUE(session.changePassword("new7"));
    c.core->router().route(test::rawRecord(common::ChgPassRecord{"me", "new7"}.encode(c.core->codePage())));
    // Waits 150 ms, three times the timer, to show that the timer reports nothing once an echo has
    // come in.
    test::spin(150);
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[1][1].toString(), c.core->text(keys::kChgPassWD));
    EXPECT_EQ(session.state().ownPassword, "new7");
}

class FixedIdle : public IdleClock {
  public:
    // optional lets a clock report that it has no reading; this clock returns whatever the test
    // set.
    std::optional<qint64> idleMilliseconds() override { return idle; }
    std::optional<qint64> idle = 0;
};

TEST_F(SignedInTest, InactivitySetsNotAvailableOnlyFromOnlineAndInputBringsItBack) {
    FixedIdle clock;
    ClientSession& session = c.core->session();
    ClientSettings& st = c.core->settings();
    IdleWatcher watcher(session, st, clock, 60000);
    const auto state = [&] { return session.state().ownState; };
    // Two minutes is 120000 ms of idle time.
    st.setValue(settings::kIdleMinutes, "2", "me");
    // 119000 is one second short, so the state stays Online.
    clock.idle = 119000;
    watcher.poll();
    EXPECT_EQ(state(), "Online");
    // Exactly 120000 is enough: the limit is inclusive.
    clock.idle = 120000;
    watcher.poll();
    EXPECT_EQ(state(), "N/A");
    clock.idle = 180000;
    watcher.poll();
    EXPECT_EQ(state(), "N/A");
    // A small idle time means recent input, which undoes only the automatic change.
    clock.idle = 300;  // input
    watcher.poll();
    EXPECT_EQ(state(), "Online");
    // Chosen by hand: never touched; switched off: nothing.
    session.chooseOwnState("Busy");
    clock.idle = 999999;
    watcher.poll();
    EXPECT_EQ(state(), "Busy");
    session.chooseOwnState("Online");
    st.setFlag(settings::kIdleToNotAvailable, false, "me");
    watcher.poll();
    EXPECT_EQ(state(), "Online");
    // A presence picked while away ends the automatic change.
    st.setFlag(settings::kIdleToNotAvailable, true, "me");
    watcher.poll();
    EXPECT_EQ(state(), "N/A");
    session.chooseOwnState("Away");
    clock.idle = 0;
    watcher.poll();
    EXPECT_EQ(state(), "Away");
    // After the user's pick, the watcher no longer counts itself away and leaves the state alone
    // when input returns.
    EXPECT_FALSE(watcher.isAway());
}

}  // namespace
}  // namespace kiv::client
