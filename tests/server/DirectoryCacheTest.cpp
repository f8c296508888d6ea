// The directory text cache of the sign-in path, and the bulk user seeding
// the load benchmark relies on.
#include <gtest/gtest.h>

#include <chrono>

#include "server/core/DirectoryCache.h"
#include "server/core/ServerDatabase.h"
#include "TestSupport.h"

using namespace kiv::server;

namespace {

class DirectoryCacheTest : public testing::Test {
protected:
    void SetUp() override {
        auto config = DbConfig::parse("kivserver.db", m_dir.path());
        ASSERT_TRUE(config.ok()) << config.error();
        auto db = ServerDatabase::open(config.value(), "cache-test");
        ASSERT_TRUE(db.ok()) << db.error();
        m_db = std::move(db).value();
        ASSERT_TRUE(m_db->ensureSchema().ok());
        ASSERT_TRUE(m_db->seedUsers(3, "u", "p", 2).ok());
    }
    void addUser(const std::string& log) {
        UserRow u;
        u.userLog = log;
        u.passWd = "x";
        ASSERT_TRUE(m_db->addUser(u).ok());
    }
    std::string text(DirectoryCache& cache) {
        auto t = cache.get(*m_db);
        EXPECT_TRUE(t.ok()) << t.error();
        return t.ok() ? std::string(t.value()->begin(), t.value()->end()) : std::string();
    }

    kiv::test::TempDir m_dir;
    std::unique_ptr<ServerDatabase> m_db;
    std::chrono::steady_clock::time_point m_now{};
    DirectoryCache::Clock m_clock = [this] { return m_now; };
};

TEST_F(DirectoryCacheTest, SeededUsersSignInWithTheirNumberedPasswords) {
    EXPECT_EQ(m_db->countUsers().value(), 3);
    auto u2 = m_db->findUser("u2");
    ASSERT_TRUE(u2.ok() && u2.value());
    EXPECT_EQ(u2.value()->passWd, "p2");
    EXPECT_FALSE(u2.value()->groupName.empty());
    EXPECT_EQ(m_db->directoryText().value().find("u1\tu1\tFirst 1\tLast 1\t"), 0u);
}

TEST_F(DirectoryCacheTest, ServesOneTextUntilInvalidatedOrTooOld) {
    DirectoryCache cache(kiv::common::CodePage::utf8(), std::chrono::seconds(3), m_clock);
    const std::string first = text(cache);
    EXPECT_EQ(first, m_db->directoryText().value());

    // A change the cache was not told of stays unseen while the text is fresh.
    addUser("outside");
    m_now += std::chrono::milliseconds(2900);
    EXPECT_EQ(text(cache), first);
    // Past the maximum age it is read again.
    m_now += std::chrono::milliseconds(200);
    const std::string second = text(cache);
    EXPECT_NE(second.find("outside\t"), std::string::npos);

    // A change made through the server invalidates at once.
    addUser("inside");
    EXPECT_EQ(text(cache), second);
    cache.invalidate();
    EXPECT_NE(text(cache).find("inside\t"), std::string::npos);
}

TEST_F(DirectoryCacheTest, HandsOutTheTextInTheWireCodePage) {
    auto gbk = kiv::common::CodePage::named("CP936");
    ASSERT_TRUE(gbk.ok());
    UserRow u;
    u.userLog = "wang";
    u.firstName = "\xE7\x8E\x8B";  // 王
    ASSERT_TRUE(m_db->addUser(u).ok());
    DirectoryCache cache(gbk.value(), std::chrono::seconds(3), m_clock);
    EXPECT_NE(text(cache).find("wang\twang\t\xCD\xF5\t"), std::string::npos);
}

}  // namespace
