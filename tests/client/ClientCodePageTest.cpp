// The client's code page: chosen from --codepage and the installation's
// "CODEPAGE" setting, and used for the session records it decodes.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <optional>

#include "ClientTestSupport.h"
#include "client/core/ClientSettings.h"
#include "client/core/LocalDatabase.h"
#include "client/core/RecordRouter.h"
#include "common/RecordReader.h"
#include "common/SessionRecords.h"

namespace kiv::client {
namespace {

const std::string kZhangWei = "张伟";
const std::string kZhangWeiCp936 = "\xD5\xC5\xCE\xB0";

// A client core on `home`, started with the given arguments.
std::unique_ptr<ClientCore> clientWith(const test::TempDir& home, const QStringList& args) {
    QString error;
    auto options = parseClientOptions(args, &error);
    EXPECT_TRUE(options) << error.toStdString();
    if (!options) return nullptr;
    options->home = QString::fromStdString(home.path());
    options->localAddresses = QStringList{"127.0.0.1"};
    ClientCore::Platform p;
    p.sound = std::make_unique<test::RecordingSoundPlayer>(std::make_shared<QStringList>());
    return std::make_unique<ClientCore>(*options, std::move(p));
}

TEST(ClientCodePageTest, OptionOverridesTheGlobalSettingAndUnknownNamesFallBackToUtf8) {
    struct Case {
        const char* what;
        QStringList args;
        const char* globalSetting;  // nullptr: no row
        const char* userSetting;    // alice's own row; nullptr: none
        bool cp936;                 // else UTF-8
        const char* errorHas;       // "" for no error
        const char* storedAfter;    // the global row after start-up
    } cases[] = {
        {"default", {}, nullptr, nullptr, false, "", "UTF-8"},
        {"setting", {}, "CP936", nullptr, true, "", "CP936"},
        {"setting with spaces, any letter case", {}, " cp936 ", nullptr, true, "", " cp936 "},
        {"a user's row is not the installation's", {}, nullptr, "CP936", false, "", "UTF-8"},
        {"option without setting", {"--codepage", "CP936"}, nullptr, nullptr, true, "", "UTF-8"},
        {"option over setting", {"--codepage", "UTF-8"}, "CP936", nullptr, false, "", "CP936"},
        {"option over setting, other way", {"--codepage", "GBK"}, "UTF-8", nullptr, true, "", "UTF-8"},
        {"unknown setting", {}, "BOGUS", nullptr, false, "\"BOGUS\" (setting CODEPAGE)", "BOGUS"},
        {"unknown option", {"--codepage", "BAD"}, "CP936", nullptr, false, "\"BAD\" (--codepage)", "CP936"},
        {"empty option", {"--codepage", ""}, "CP936", nullptr, false, "\"\" (--codepage)", "CP936"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir home;
        {
            LocalDatabase db;
            ASSERT_TRUE(db.open("", QString::fromStdString(home.path())).ok());
            ClientSettings settings(db.db());
            if (c.globalSetting) settings.write("", "CODEPAGE", c.globalSetting);
            if (c.userSetting) settings.write("alice", "CODEPAGE", c.userSetting);
        }
        auto core = clientWith(home, c.args);
        ASSERT_TRUE(core);
        ASSERT_TRUE(core->create());
        EXPECT_EQ(core->codePage().toWire(kZhangWei), c.cp936 ? kZhangWeiCp936 : kZhangWei);
        EXPECT_EQ(core->codePage().isUtf8(), !c.cp936);
        if (*c.errorHas) {
            EXPECT_TRUE(core->codePageError().contains(c.errorHas)) << core->codePageError().toStdString();
            EXPECT_TRUE(core->codePageError().contains("UTF-8")) << core->codePageError().toStdString();
        } else {
            EXPECT_TRUE(core->codePageError().isEmpty()) << core->codePageError().toStdString();
        }
        // The option is for this run only: the stored setting stays.
        EXPECT_EQ(core->settings().read("", "CODEPAGE", "?"), c.storedAfter);
    }
}

TEST(ClientCodePageTest, CommandLineOptionNeedsAValue) {
    QString error;
    EXPECT_FALSE(parseClientOptions({"--codepage"}, &error));
    EXPECT_TRUE(error.contains("--codepage"));
    EXPECT_TRUE(clientUsage().contains("[--codepage NAME]"));
}

TEST(ClientCodePageTest, SessionRecordsFromTheServerAreDecodedWithTheCodePage) {
    test::TempDir home;
    auto core = clientWith(home, {"--codepage", "CP936"});
    ASSERT_TRUE(core);
    ASSERT_TRUE(core->create());
    const auto cp = common::CodePage::named("CP936");
    ASSERT_TRUE(cp);
    QStringList ownLine;
    for (int i = 0; i < 19; ++i) ownLine << "";
    ownLine[0] = ownLine[1] = QString::fromStdString(kZhangWei);
    ownLine[4] = "7";
    ownLine[5] = "研发部";
    QSignalSpy boxes(&core->events(), &ClientEvents::messageBox);
    QSignalSpy balloons(&core->events(), &ClientEvents::balloon);
    RecordRouter& in = core->router();
    // Signed in as the login dialog does (nobody listens at port 1), then the
    // server's "suclog" with the directory in the code page.
    core->session().signIn(QString::fromStdString(kZhangWei), "pw", ServerEndpoint{"127.0.0.1", 1, {}});
    common::SucLogRecord welcome;
    welcome.displayName = kZhangWei;
    welcome.rights = "11111111";
    welcome.directoryText = ownLine.join('\t').toStdString() + "\r\n";
    in.route(test::rawRecord(welcome.encode(*cp)));
    ASSERT_TRUE(core->state().signedIn);
    EXPECT_EQ(core->state().ownDeptName, "研发部");

    // "chgpass" echo: the record names us, the new password is kept as typed.
    in.route(test::rawRecord(common::ChgPassRecord{kZhangWei, "新密1"}.encode(*cp)));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(core->state().ownPassword, "新密1");

    // "chginfo" echo: the own entry takes the new details.
    common::ChgInfoRecord info;
    info.userId = kZhangWei;
    info.firstName = "张伟";
    info.lastName = "张";
    info.city = "北京";
    info.remark = "你好，世界";
    in.route(test::rawRecord(info.encode(*cp)));
    ASSERT_EQ(boxes.size(), 2);
    const User* own = core->directory().findUser(core->state().ownId);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->firstName, "张伟");
    EXPECT_EQ(own->lastName, "张");
    EXPECT_EQ(own->city, "北京");
    EXPECT_EQ(own->remark, "你好，世界");

    // "kikout": the reason is shown as sent.
    in.route(test::rawRecord(common::KikOutRecord{"管理员已将你断开"}.encode(*cp)));
    ASSERT_EQ(balloons.size(), 1);
    EXPECT_EQ(balloons[0].at(1).toString(), "管理员已将你断开");
}

}  // namespace
}  // namespace kiv::client
