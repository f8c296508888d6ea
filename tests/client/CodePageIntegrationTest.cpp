// The client core and the real server sharing the code page CP936: Chinese
// sign-in names, passwords, display names, departments and message texts
// cross the wire as CP936 bytes and show as the same Unicode texts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <optional>

#include "ClientTestSupport.h"
#include "TreeCaptions.h"
#include "client/core/RecordRouter.h"
#include "common/MessageRecords.h"
#include "common/SessionRecords.h"
#include "server/core/ServerDatabase.h"

namespace kiv::client {
namespace {

using test::waitFor;

const std::string kZhang = "张伟";  // sign-in name and display name
const std::string kZhangCp936 = "\xD5\xC5\xCE\xB0";
const std::string kPassword = "密码1";  // 5 bytes in CP936, 7 in UTF-8
const std::string kDept = "研发部";
const std::string kText = "你好，世界";
const std::string kTextCp936 = "\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7";

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

std::string bytesOf(common::ByteView b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// The demo company plus 张伟 (password 密码1) in the department 研发部,
// seeded through the server's data layer and served with CodePage=CP936,
// and two client cores also on CP936.
class Cp936SessionTest : public testing::Test {
  protected:
    void SetUp() override {
        auto cp = common::CodePage::named("CP936");
        ASSERT_TRUE(cp);
        m_cp.emplace(cp.value());
        {
            auto config = server::DbConfig::parse("kivserver.db", m_home.path());
            ASSERT_TRUE(config.ok());
            auto db = server::ServerDatabase::open(config.value(), "cp936-seed");
            ASSERT_TRUE(db.ok()) << db.error();
            ASSERT_TRUE(db.value()->ensureSchema().ok());
            ASSERT_TRUE(db.value()->seedDemo().ok());
            auto dept = db.value()->addDepartment({0, kDept, "11111111"});
            ASSERT_TRUE(dept.ok());
            server::UserRow u;
            u.userLog = kZhang;
            u.firstName = kZhang;
            u.lastName = "张";
            u.passWd = kPassword;
            u.deptId = std::to_string(dept.value());
            u.rights = "11111111";
            u.city = "北京";
            ASSERT_TRUE(db.value()->addUser(u).ok());
        }
        m_server = std::make_unique<test::ServerProcess>(m_home.path(), "CodePage=CP936\n");
        ASSERT_TRUE(m_server->start()) << m_server->errors();
        for (auto* c : {&zhang, &alice}) {
            ClientOptions o;
            o.home = QString::fromStdString(c->home.path());
            o.localAddresses = QStringList{"127.0.0.1"};
            o.codePage = "CP936";
            ClientCore::Platform p;
            p.sound = std::make_unique<test::RecordingSoundPlayer>(std::make_shared<QStringList>());
            c->core = std::make_unique<ClientCore>(o, std::move(p));
            ASSERT_TRUE(c->core->create());
        }
    }

    struct Client {
        test::TempDir home;
        std::unique_ptr<ClientCore> core;
    };

    // Signs a client core in as the login dialog would.
    static bool signIn(ClientCore& core, quint16 port, const std::string& user, const std::string& password) {
        core.session().signIn(qs(user), qs(password), ServerEndpoint{"127.0.0.1", port, {}});
        return waitFor([&] { return core.state().signedIn || core.state().noReconnect; }) &&
               core.state().signedIn;
    }

    // The next "status" that names `user` in CP936, as a peer reads it.
    // The client cores write from the Qt event loop: it runs while the peer
    // waits, or what they sent would still sit in their sockets' buffers.
    std::optional<common::RawRecord> statusOf(test::ProtocolClient& peer, const std::string& user) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents();
            auto r = peer.readWord("status", 20);
            if (!r) continue;
            const auto s = common::StatusRecord::decode(r->bytes, *m_cp);
            if (s && s->userId == user) return r;
        }
        return std::nullopt;
    }

    test::TempDir m_home;
    std::unique_ptr<test::ServerProcess> m_server;
    std::optional<common::CodePage> m_cp;
    Client zhang, alice;
};

TEST_F(Cp936SessionTest, SignInDirectoryAndPresenceCarryChineseTextsAsCp936) {
    test::ProtocolClient bob(m_server->port());
    ASSERT_TRUE(bob.signIn("bob", "bob1"));

    // The server takes the login only when name and password cipher are CP936.
    ClientCore& z = *zhang.core;
    ASSERT_TRUE(signIn(z, m_server->port(), kZhang, kPassword));
    EXPECT_EQ(z.state().ownId, qs(kZhang));
    EXPECT_EQ(z.state().ownName, qs(kZhang));
    EXPECT_EQ(z.state().ownDeptName, qs(kDept));
    const User* own = z.directory().findUser(qs(kZhang));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->firstName, qs(kZhang));
    EXPECT_EQ(own->lastName, "张");
    EXPECT_EQ(own->city, "北京");

    // The "status" the client announces, byte for byte.
    auto online = statusOf(bob, kZhang);
    ASSERT_TRUE(online) << m_server->errors() << m_server->output();
    EXPECT_EQ(bytesOf(online->body().subspan(0, 5)), kZhangCp936 + '\0');
    EXPECT_EQ(online->bytes, (common::StatusRecord{kZhang, "Online"}.encode(*m_cp)));

    // Another client core: 张伟 in its directory (directory text) and online
    // (online list), under his department.
    ClientCore& a = *alice.core;
    ASSERT_TRUE(signIn(a, m_server->port(), "alice", "alice1"));
    Directory& d = a.directory();
    const User* seen = d.findUser(qs(kZhang));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->name, qs(kZhang));
    EXPECT_EQ(seen->firstName, qs(kZhang));
    EXPECT_EQ(seen->deptName, qs(kDept));
    EXPECT_EQ(seen->presence, "Online");
    TreeNode* deptNode = nullptr;
    for (const auto& x : d.departments())
        if (x->name == qs(kDept)) deptNode = x->node;
    ASSERT_TRUE(deptNode);
    EXPECT_EQ(captions(deptNode), QStringList{qs(kZhang)});

    // A presence change travels from one core to the other ("status" relay).
    z.session().chooseOwnState("Busy");
    ASSERT_TRUE(waitFor([&] { return seen->presence == "Busy"; }));
    EXPECT_EQ(captions(deptNode), QStringList{qs(kZhang) + "(Busy)"});
    auto busy = statusOf(bob, kZhang);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->bytes, (common::StatusRecord{kZhang, "Busy"}.encode(*m_cp)));
}

TEST_F(Cp936SessionTest, ChatInCp936ReachesTheClientAsItsUnicodeText) {
    ClientCore& z = *zhang.core;
    std::optional<common::RawRecord> received;
    z.router().setReceiver(common::Command::Chat, [&](const common::RawRecord& r) { received = r; });
    ASSERT_TRUE(signIn(z, m_server->port(), kZhang, kPassword));

    test::ProtocolClient bob(m_server->port());
    ASSERT_TRUE(bob.signIn("bob", "bob1"));
    common::ChatRecord chat;
    chat.senderId = "bob";
    chat.senderName = "鲍勃";
    chat.receiverId = kZhang;
    chat.receiverName = kZhang;
    chat.fontColor = "clBlack";
    chat.fontName = "宋体";
    chat.sendTime = "2026-12-12 10:00:00";
    chat.fontSize = 9;
    chat.text = kText;
    ASSERT_TRUE(bob.send(chat.encode(*m_cp)));

    ASSERT_TRUE(waitFor([&] { return received.has_value(); }));
    EXPECT_NE(bytesOf(received->bytes).find(kTextCp936), std::string::npos);
    const auto decoded = common::ChatRecord::decode(received->bytes, z.codePage());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->text, kText);
    EXPECT_EQ(decoded->senderName, "鲍勃");
    EXPECT_EQ(decoded->receiverId, kZhang);
    EXPECT_EQ(decoded->fontName, "宋体");
}

}  // namespace
}  // namespace kiv::client
