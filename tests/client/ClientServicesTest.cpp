// The client's small services on their own: the window registry, the
// record router, the contact and history stores.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QSqlQuery>
#include <QVariant>

#include "TestSupport.h"
#include "client/core/Connection.h"
#include "client/core/ContactStore.h"
#include "client/core/DirectoryEntries.h"
#include "client/core/HistoryStore.h"
#include "client/core/LocalDatabase.h"
#include "client/core/RecordRouter.h"
#include "client/core/WindowRegistry.h"
#include "common/SessionRecords.h"

namespace kiv::client {
namespace {

struct FakeConversation : ConversationHandle {
    FakeConversation(WindowRegistry& r, QString peer, QString session = {}, bool voice = false)
        : registry(r), peer(std::move(peer)), session(std::move(session)), voice(voice) {
        registry.add(this);
    }
    QString peerId() const override { return peer; }
    QString sessionId() const override { return session; }
    bool voiceActive() const override { return voice; }
    bool videoActive() const override { return false; }
    bool isVisibleWindow() const override { return true; }
    void setSignedIn(bool on) override { signedIn = on; }
    void userStateChanged(const User&) override { ++stateChanges; }
    // A window that goes unregisters itself, as the real ones do.
    void dispose() override {
        registry.remove(this);
        disposed = true;
    }
    WindowRegistry& registry;
    QString peer, session;
    bool voice;
    bool signedIn = false;
    int stateChanges = 0;
    bool disposed = false;
};

struct FakeTransfer : TransferHandle {
    void dispose() override { disposed = true; }
    bool disposed = false;
};

TEST(WindowRegistryTest, FindsTellsAndDisposesConversationsAndTransfersAlike) {
    WindowRegistry r;
    FakeConversation ann(r, "ann"), call(r, "bob", "{S1}", true), group(r, "");
    FakeTransfer file;
    r.add(&file);
    EXPECT_EQ(r.findConversationByPeer("bob"), &call);
    EXPECT_EQ(r.findConversationByPeer("nobody"), nullptr);
    EXPECT_EQ(r.findConversationBySession("{S1}"), &call);
    EXPECT_TRUE(r.anyMediaInUse());
    r.setSignedIn(true);
    r.userStateChanged(User{});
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
    EXPECT_FALSE(r.anyMediaInUse());
}

common::RawRecord rawRecord(const common::Bytes& bytes) {
    common::RecordReader reader(common::Side::Client);
    common::ByteView input(bytes);
    common::RawRecord r;
    EXPECT_EQ(reader.read(input, r), common::RecordReader::Status::Record);
    return r;
}

TEST(RecordRouterTest, EachKindGoesToItsReceiverAndUnclaimedKindsAreDropped) {
    Connection connection;
    RecordRouter router(connection);
    QStringList seen;
    router.setReceiver(common::Command::Status, [&](const common::RawRecord& r) {
        seen << "status " + QString::fromStdString(common::StatusRecord::decode(r.bytes)->presence);
    });
    router.setReceiver(common::Command::KikOut, [&](const common::RawRecord&) { seen << "first"; });
    router.setReceiver(common::Command::KikOut, [&](const common::RawRecord&) { seen << "kikout"; });
    router.route(rawRecord(common::StatusRecord{"ann", "Busy"}.encode()));
    router.route(rawRecord(common::ChgPassRecord{"ann", "x"}.encode()));  // nobody registered
    router.route(rawRecord(common::KikOutRecord{"bye"}.encode()));
    EXPECT_EQ(seen, (QStringList{"status Busy", "kikout"}));
}

class StoreTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_db.open("", QString::fromStdString(m_dir.path())).ok()); }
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
    EXPECT_EQ(store.load("ann", L::Always), (QStringList{"zed", "bob"}));  // table order
    EXPECT_EQ(store.load("ann", L::Recent), (QStringList{"early", "middle", "late"}));
    EXPECT_EQ(store.load("ann", L::Recent, 2), (QStringList{"early", "middle"}));
    EXPECT_EQ(store.load("o'neil", L::Always), QStringList{"carl"});
    ASSERT_TRUE(QSqlQuery(m_db.db()).exec("DROP TABLE T_CONTACT"));
    EXPECT_TRUE(store.load("ann", L::Always).isEmpty());  // logged, shown as empty
}

TEST_F(StoreTest, HistoryRowsKeepEveryValueAsGiven) {
    HistoryStore history(m_db.db());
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
    EXPECT_EQ(q.value(7).toInt(), 1);
    EXPECT_FALSE(q.value(8).isNull());
    q.finish();
    ASSERT_TRUE(QSqlQuery(m_db.db()).exec("DROP TABLE T_MSGREC"));
    EXPECT_FALSE(history.append(row).ok());
}

}  // namespace
}  // namespace kiv::client
