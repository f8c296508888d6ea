// The real KivServer program keeps what it cannot deliver byte for byte and
// survives whatever a stored item holds: texts with bytes that are not valid
// in the code page, texts at the size limit, texts grown by encryption, rows
// written by older versions.
#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include "common/Record.h"
#include "common/StringCipher.h"
#include "server/core/ServerDatabase.h"
#include "ServerFixture.h"

using namespace kiv::common;

namespace {

const CodePage& exact = CodePage::bytes();

class StoredItemTest : public kiv::test::ServerFixture {
protected:
    // The record a stored "chat" comes back as: the same fields, the font
    // fields cleared and the offline flag set.
    static Bytes replayed(ChatRecord c) {
        c.fontColor = c.fontName = "";
        c.fontSize = 0;
        c.bold = c.italic = c.underline = 0;
        c.offline = 1;
        return c.encode(exact);
    }
    static Bytes replayed(MultChatRecord m) {
        m.fontColor = m.fontName = "";
        m.fontSize = 0;
        m.bold = m.italic = m.underline = 0;
        m.offline = 1;
        return m.encode(exact);
    }
    // Signs in as `name` and returns the records that follow "suclog".
    std::vector<Bytes> replayFor(const std::string& name, std::unique_ptr<kiv::test::ProtocolClient>& c) {
        c = connect();
        EXPECT_TRUE(c->signIn(name, name + "1")) << c->lastFailLog;
        std::vector<Bytes> out;
        while (auto r = c->read(700)) out.push_back(r->bytes);
        return out;
    }
};

// Chats, multi-person chats and file offers to a user who is signed out, with
// texts and names of bytes that UTF-8 does not allow, come back exactly.
TEST_F(StoredItemTest, ReplayGivesBackTheBytesThatWereSent) {
    startServer();
    auto alice = signedIn("alice");

    ChatRecord big = chat("alice", "frank", std::string(30000, '\xFF'));  // 90,000 bytes once read as UTF-8
    ChatRecord invalid = chat("alice", "frank", "caf\xE9 \x80" "abc");
    invalid.senderName = "Al\xEFice";
    invalid.receiverName = "Fr\xE4nk";
    invalid.sendTime = "12/12/26 10:00:00 \xFE";
    ChatRecord limit = chat("alice", "frank", std::string(65535, '\x80'));
    MultChatRecord multi;
    multi.conversationId = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    multi.senderId = "alice";
    multi.senderName = "\xC0\xC1";
    multi.sendTime = "t";
    multi.members = "frank\r\nb\xF6" "b\r\n";
    multi.text = std::string("a\0b\xFF", 4);
    FileSendRecord file{"alice", "Al\xE9", "frank", "\xFF", "n\xF6te", "t\xFF", "f\xE9.txt",
                        "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FA}"};
    for (const Bytes& b : {big.encode(exact), invalid.encode(exact), limit.encode(exact), multi.encode(exact),
                           file.encode(exact)})
        ASSERT_TRUE(alice->send(b));
    ASSERT_TRUE(waitStored("frank", 5));

    std::unique_ptr<kiv::test::ProtocolClient> frank;
    const std::vector<Bytes> got = replayFor("frank", frank);
    const std::vector<Bytes> expected = {replayed(big), replayed(invalid), replayed(limit), replayed(multi),
                                         file.encode(exact)};
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << "item " << i;

    // The server is still up for everyone, and the store is empty.
    ASSERT_TRUE(m_server->runningNow());
    ASSERT_TRUE(alice->send(chat("alice", "frank", "still here").encode()));
    auto live = frank->readWord("chat");
    ASSERT_TRUE(live);
    EXPECT_EQ(ChatRecord::decode(live->bytes)->text, "still here");
    EXPECT_EQ(storedRows("frank"), 0u);
}

// A row written by an older version whose text no longer fits in a record
// (invalid bytes each stored as U+FFFD) cannot be sent: it is kept and
// reported, the other items arrive, and the server serves on.
TEST_F(StoredItemTest, RowThatCannotBeSentIsKept) {
    {
        auto db = kiv::server::ServerDatabase::open(*kiv::server::DbConfig::parse("kivserver.db", m_home.path()), "old");
        ASSERT_TRUE(db.ok());
        QSqlQuery q(QSqlDatabase::database("old"));
        q.prepare("INSERT INTO T_UNDELIVEMSG (SENDERID, SENDERNAME, RECEIVERID, RECEIVERNAME, MSG, MSGTYPE, SENDTIME) "
                  "VALUES ('alice', 'Alice', 'frank', 'Frank', ?, ?, 't')");
        std::string replacement;
        for (int i = 0; i < 30000; ++i) replacement += "\xEF\xBF\xBD";
        for (const std::string& text : {replacement, std::string("after it")}) {
            q.addBindValue(QString::fromStdString(text));
            q.addBindValue(QString("MSG"));
            ASSERT_TRUE(q.exec());
        }
    }
    startServer();
    std::unique_ptr<kiv::test::ProtocolClient> frank;
    const std::vector<Bytes> got = replayFor("frank", frank);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(ChatRecord::decode(got[0])->text, "after it");
    EXPECT_TRUE(m_server->runningNow());
    EXPECT_NE(m_server->errors().find("cannot be sent and is kept"), std::string::npos) << m_server->errors();
    EXPECT_EQ(storedRows("frank"), 1u);
    auto alice = signedIn("alice");  // others still sign in
}

// "chginfo" with the birthday in the forms clients send: the whole update is
// stored; a birthday that is not a date keeps the old one and the rest is
// stored.
TEST_F(StoredItemTest, DetailChangesWithEveryBirthdayForm) {
    startServer();
    struct Case {
        const char* birthday;
        const char* stored;
    };
    const Case cases[] = {{"12/25/1990", "1990-12-25"},
                          {"25.12.1991", "1991-12-25"},
                          {"1992-12-25", "1992-12-25"},
                          {"not a date", "1992-12-25"}};
    int n = 0;
    for (const Case& c : cases) {
        auto bob = signedIn("bob", "");
        ChgInfoRecord info;
        info.userId = "bob";
        info.firstName = "Robert " + std::to_string(++n);
        info.phone = "555-" + std::to_string(n);
        info.birthday = c.birthday;
        const Bytes sent = info.encode();
        ASSERT_TRUE(bob->send(sent));
        auto echo = bob->readWord("chginfo");
        ASSERT_TRUE(echo) << c.birthday;
        EXPECT_TRUE(echo->bytes == sent);
        bob.reset();
        auto again = connect();
        auto suc = again->signIn("bob", "bob1");
        ASSERT_TRUE(suc) << again->lastFailLog;
        EXPECT_EQ(suc->displayName, info.firstName) << c.birthday;
        EXPECT_NE(suc->directoryText.find("\t555-" + std::to_string(n) + "\t"), std::string::npos) << c.birthday;
        EXPECT_NE(suc->directoryText.find(std::string("\t") + c.stored + "\t"), std::string::npos) << c.birthday;
    }
    EXPECT_NE(m_server->errors().find("not a date"), std::string::npos);
}

}  // namespace
