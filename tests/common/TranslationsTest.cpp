#include <gtest/gtest.h>

#include "assets/EmbeddedAssets.h"
#include "common/Translations.h"

using namespace kiv::common;

namespace {

TEST(Translations, BuiltInTableHasTheTexts) {
    ASSERT_TRUE(Translations::parse(kiv::assets::translationsTsv(), Program::Client).ok());
    const Translations server = Translations::builtIn(Program::Server);
    const Translations client = Translations::builtIn(Program::Client);
    EXPECT_GE(server.size(), 110u);
    EXPECT_EQ(server.language(), Language::English);
    EXPECT_EQ(server.text("s_serverstart"), " Server started.");
    EXPECT_EQ(server.text("s_serverstop"), " Server stoped");
    EXPECT_EQ(server.text("s_reinstall"), "Critical error occured. Please re-install the application.");
    EXPECT_EQ(server.text("s_newsign"), "New sign in");
    EXPECT_EQ(client.text("s_wronguser"), "Invalid Username or Password.");
    EXPECT_EQ(client.text("S_CHGPASSWD"), "Password successfully updated.");  // any letter case
    EXPECT_EQ(client.text("s_ChgPassWD", Language::SimplifiedChinese), "密码更新成功.");
    // Where the programs word a key differently each gets its own.
    EXPECT_EQ(server.text("s_disconnect"), "You are disconnected by server.");
    EXPECT_EQ(client.text("s_disconnect"), "Disconnection");
    EXPECT_EQ(client.text("s_signin"), " has just sign in.");
    EXPECT_EQ(client.text("s_log"), "Click here to sign in");
    // No Traditional Chinese texts yet: English stands in.
    EXPECT_EQ(client.text("s_log", Language::TraditionalChinese), "Click here to sign in");
    EXPECT_EQ(client.text("s_no_such_key"), "s_no_such_key");
}

TEST(Translations, ParseChecksTheFormat) {
    const auto t = Translations::parse(
        "key\tscope\tzh_CN\ten\tzh_TW\tspare\n# c\nk1\t\t\xE4\xB8\xAD\tTab\\there\t\t\nk2\tserver\t\tS\t\t\n"
        "k2\tclient\t\tC\t\t\n",
        Program::Client);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->text("K1"), "Tab\there");
    EXPECT_EQ(t->text("k2"), "C");
    EXPECT_FALSE(Translations::parse("h\nk\t\tonly three\n", Program::Server).ok());
    EXPECT_FALSE(Translations::parse("h\nk\tboth\ta\tb\tc\td\n", Program::Server).ok());
}

}  // namespace
