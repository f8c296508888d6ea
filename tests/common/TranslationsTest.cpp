#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "assets/EmbeddedAssets.h"
#include "common/TextKeys.h"
#include "common/Translations.h"

using namespace kiv::common;

namespace {

TEST(Translations, BuiltInTableHasTheTexts) {
    ASSERT_TRUE(Translations::parse(kiv::assets::translationsTsv(), Program::Client).ok());
    const Translations server = Translations::builtIn(Program::Server);
    const Translations client = Translations::builtIn(Program::Client);
    EXPECT_GE(server.size(), 110u);
    EXPECT_EQ(server.language(), Language::English);
    EXPECT_EQ(server.text(keys::kServerstart), " Server started.");
    EXPECT_EQ(server.text(keys::kServerstop), " Server stoped");
    EXPECT_EQ(server.text(keys::kReinstall), "Critical error occured. Please re-install the application.");
    EXPECT_EQ(server.text(keys::kNewsign), "New sign in");
    EXPECT_EQ(client.text(keys::kWronguser), "Invalid Username or Password.");
    EXPECT_EQ(client.text(TextKey{"S_CHGPASSWD"}), "Password successfully updated.");  // any letter case
    EXPECT_EQ(client.text(keys::kChgPassWD, Language::SimplifiedChinese), "密码更新成功.");
    // Where the programs word a key differently each gets its own.
    EXPECT_EQ(server.text(keys::kDisconnect), "You are disconnected by server.");
    EXPECT_EQ(client.text(keys::kDisconnect), "Disconnection");
    EXPECT_EQ(client.text(keys::kSignin), " has just sign in.");
    EXPECT_EQ(client.text(keys::kLog), "Click here to sign in");
    // No Traditional Chinese texts yet: English stands in.
    EXPECT_EQ(client.text(keys::kLog, Language::TraditionalChinese), "Click here to sign in");
    EXPECT_EQ(client.text(TextKey{"s_no_such_key"}), "s_no_such_key");
}

// Every key the programs ask for has a row with a text in the table of at
// least one program, and no key is named twice.
TEST(Translations, EveryNamedKeyIsInTheTable) {
    const Translations server = Translations::builtIn(Program::Server);
    const Translations client = Translations::builtIn(Program::Client);
    std::set<std::string> seen;
    for (const TextKey k : keys::kEveryKey) {
        std::string lowered(k.key);
        for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(seen.insert(lowered).second) << k.key << " is named twice";
        const Translations* table = client.contains(k.key) ? &client : server.contains(k.key) ? &server : nullptr;
        if (!table) {
            ADD_FAILURE() << k.key << " is not in the translation table";
            continue;
        }
        // An empty English text may be meant ("s_talk" ends a title only in Chinese).
        EXPECT_FALSE(table->text(k, Language::English).empty() && table->text(k, Language::SimplifiedChinese).empty())
            << k.key << " has no text";
    }
}

TEST(Translations, ParseChecksTheFormat) {
    const auto t = Translations::parse(
        "key\tscope\tzh_CN\ten\tzh_TW\tspare\n# c\nk1\t\t\xE4\xB8\xAD\tTab\\there\t\t\nk2\tserver\t\tS\t\t\n"
        "k2\tclient\t\tC\t\t\n",
        Program::Client);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->text(TextKey{"K1"}), "Tab\there");
    EXPECT_EQ(t->text(TextKey{"k2"}), "C");
    EXPECT_FALSE(Translations::parse("h\nk\t\tonly three\n", Program::Server).ok());
    EXPECT_FALSE(Translations::parse("h\nk\tboth\ta\tb\tc\td\n", Program::Server).ok());
}

}  // namespace
