// The login dialog and the main window shell, offscreen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeView>

#include "ClientTestSupport.h"
#include "client/ui/MainFrm.h"
#include "client/ui/Prompter.h"
#include "client/ui/TfrmLog.h"

namespace kiv::client {
namespace {

using test::waitFor;

// Remembers the boxes instead of showing them.
class RecordingPrompter : public Prompter {
  public:
    void show(QWidget*, MessageKind kind, const QString& text) override { boxes.push_back({kind, text}); }
    std::vector<std::pair<MessageKind, QString>> boxes;
};

class LoginDialogTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(c.dm->Create()); }
    TdmMain& dm() { return *c.dm; }
    test::TestClient c;
    RecordingPrompter prompter;
};

TEST_F(LoginDialogTest, RefusalsKeepTheDialogOpenAndWriteNothing) {
    dm().WriteSetting("", "SERVER", "127.0.0.1");
    struct Case {
        const char* user;
        const char* password;
        const char* server;
        const char* port;
        bool proxy;
        const char* proxyPort;
        const char* box;
        const char* portAfter;
    } cases[] = {
        {"", "x", "h", "1", false, "", "Please enter a User name", "1"},
        {"ann", "x", "h", " ", false, "", "Please set server address and server port.", "7412"},
        {"ann", "x", " ", "1", false, "", "Please set server address and server port.", "1"},
        {"ann", "x", "h", "12ab", false, "", "The port must be a number from 1 to 65535.", "12ab"},
        {"ann", "x", "h", "70000", false, "", "The port must be a number from 1 to 65535.", "70000"},
        {"ann", "x", "h", "1", true, "socks", "The port must be a number from 1 to 65535.", "1"},
        {"ann", "12345678", "h", "1", false, "",
         "The password is too long. A password for signing in can have at "
         "most 7 characters.",
         "1"},
        {"ann", "\u00e9\u00e9\u00e9\u00e9", "h", "1", false, "",
         "The password is too long. A password for signing "
         "in can have at most 7 characters.",
         "1"},
    };
    for (const Case& k : cases) {
        TfrmLog d(dm(), prompter, 0);
        d.show();
        d.edtUserID->setText(QString::fromUtf8(k.user));
        d.edtPassWd->setText(QString::fromUtf8(k.password));
        d.edtServer->setText(k.server);
        d.edtPort->setText(k.port);
        d.cbProxy->setChecked(k.proxy);
        d.edtProxyPort->setText(k.proxyPort);
        prompter.boxes.clear();
        d.btnLogClick();
        ASSERT_EQ(prompter.boxes.size(), 1u) << k.box;
        EXPECT_EQ(prompter.boxes[0].second, k.box);
        EXPECT_EQ(d.result(), QDialog::Rejected);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.edtPort->text(), k.portAfter);
        if (QString(k.box).startsWith("Please set") || QString(k.box).startsWith("The port")) {
            EXPECT_TRUE(d.IsExtended());
        }
    }
    EXPECT_EQ(dm().ReadSetting("ann", "REMPASSWD", "unset"), "unset");
    EXPECT_TRUE(dm().OwnId.isEmpty());
}

TEST_F(LoginDialogTest, SignInStoresThePasswordOnlyWhenRemembered) {
    for (bool remember : {true, false}) {
        TfrmLog d(dm(), prompter, 0);
        d.edtUserID->setText("o'neil");
        d.edtPassWd->setText("pw1");
        d.edtServer->setText("127.0.0.1");
        d.edtPort->setText("7412");
        d.cbRemPass->setChecked(remember);
        d.cbProxy->setChecked(true);
        d.cbbProxyStyle->setCurrentText("SOCKS4A");
        d.edtProxyAdd->setText("127.0.0.1");
        d.edtProxyPort->setText("1080");
        d.edtProxyUser->setText("   ");  // spaces only: no authentication
        d.edtProxyPass->setText("secret");
        d.btnLogClick();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(dm().ReadSetting("o'neil", "REMPASSWD", ""), remember ? "1" : "0");
        EXPECT_EQ(dm().ReadSetting("o'neil", "PASSWD", "<none>"), remember ? "pw1" : "<none>");
        EXPECT_EQ(dm().OwnId, "o'neil");
        EXPECT_EQ(dm().OwnPassword, "pw1");
        const ServerEndpoint e = d.endpoint();
        EXPECT_TRUE(e.proxy.use);
        EXPECT_EQ(e.proxy.version, ProxySettings::Version::Socks4A);
        EXPECT_EQ(e.proxy.port, 1080);
        EXPECT_TRUE(e.proxy.user.isEmpty() && e.proxy.password.isEmpty());
    }
    // The proxy keys are never written back.
    EXPECT_EQ(dm().ReadSetting("", "ProxyPort", ""), "");
}

TEST_F(LoginDialogTest, FilledFromSettingsAndByTag) {
    dm().WriteSetting("", "SERVER", "srv");
    dm().WriteSetting("", "PORT", "7413");
    dm().WriteSetting("", "USERID", "ann");
    dm().WriteSetting("", "ProxyStyle", "SOCKS4");
    dm().WriteSetting("", "Proxy", "1");
    dm().WriteSetting("", "ProxyPort", "1080");
    dm().WriteSetting("ann", "REMPASSWD", "1");
    dm().WriteSetting("ann", "PASSWD", "pw");
    {
        TfrmLog d(dm(), prompter, 0);
        d.show();
        EXPECT_EQ(d.edtServer->text(), "srv");
        EXPECT_EQ(d.edtPort->text(), "7413");
        EXPECT_EQ(d.edtUserID->text(), "ann");
        EXPECT_EQ(d.edtPassWd->text(), "pw");
        EXPECT_TRUE(d.cbRemPass->isChecked());
        EXPECT_EQ(d.cbbProxyStyle->currentText(), "SOCKS4");
        EXPECT_TRUE(d.edtProxyAdd->isEnabled());
        EXPECT_FALSE(d.IsExtended());
        EXPECT_EQ(d.height(), TfrmLog::kCompactHeight);
        d.btnAdvSetupClick();
        EXPECT_EQ(d.height(), TfrmLog::kExtendedHeight);
        d.cbProxy->setChecked(false);
        EXPECT_FALSE(d.edtProxyUser->isEnabled());
    }
    {
        TfrmLog d(dm(), prompter, 1);  // after "Sign Out": empty fields
        d.show();
        EXPECT_TRUE(d.edtUserID->text().isEmpty() && d.edtPassWd->text().isEmpty());
        EXPECT_FALSE(d.cbRemPass->isChecked());
    }
    {
        TfrmLog d(dm(), prompter, 3);  // after a failed connection
        d.show();
        EXPECT_TRUE(d.IsExtended());
    }
    {
        TfrmLog d(dm(), prompter, 2);  // automatic sign-in: only with "AUTOLOG"
        d.show();
        EXPECT_FALSE(d.Timer1.isActive());
    }
    dm().WriteSetting("ann", "AUTOLOG", "1");
    TfrmLog d(dm(), prompter, 2);
    d.show();
    EXPECT_TRUE(d.Timer1.isActive());
    ASSERT_TRUE(waitFor([&] { return d.result() == QDialog::Accepted; }, 2000));
}

// The main window shell against the real server.
class MainWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(c.dm->Create());
        frm = std::make_unique<TfrmMain>(*c.dm, prompter);
        frm->show();
    }
    // Runs the login dialog as a person would: fills it and presses "Sign In".
    void fillDialog(const QString& user, const QString& password) {
        frm->runLoginDialog = [=, this](TfrmLog& d) {
            d.show();
            d.edtUserID->setText(user);
            d.edtPassWd->setText(password);
            d.edtServer->setText("127.0.0.1");
            d.edtPort->setText(QString::number(server.port()));
            d.btnLogClick();
            return d.result();
        };
    }
    QAction* item(TfrmMain::MenuBar& mb, const char* caption) { return mb.items.at(caption); }

    test::DemoServer server;
    test::TestClient c;
    RecordingPrompter prompter;
    std::unique_ptr<TfrmMain> frm;
};

TEST_F(MainWindowTest, SignInSwitchesPagesMenusAndOwnState) {
    EXPECT_EQ(frm->CurrentPage(), 1);
    EXPECT_EQ(frm->activeMenuBar(), frm->mnMain2.bar);
    for (const char* on : {"Sign In", "Close", "Audio and Video Tuning Wizard...", "About"})
        EXPECT_TRUE(item(frm->mnMain2, on)->isEnabled()) << on;
    for (const char* off : {"Sign Out", "My Status", "Change Password", "Send an Instant Message...",
                            "Options", "Add My Contact", "Sort Contact By", "Message History"})
        EXPECT_FALSE(item(frm->mnMain2, off)->isEnabled()) << off;

    fillDialog("alice", "alice1");
    frm->btnLoginClick(TfrmMain::Sender::Button);
    ASSERT_TRUE(waitFor([&] { return c.dm->SignedIn; }));
    EXPECT_EQ(frm->CurrentPage(), 0);
    EXPECT_EQ(frm->activeMenuBar(), frm->mnMain1.bar);
    EXPECT_FALSE(item(frm->mnMain1, "Sign In")->isEnabled());
    EXPECT_TRUE(item(frm->mnMain1, "Sign Out")->isEnabled());
    EXPECT_EQ(frm->btnLogin->text(), "Click here to sign in");
    EXPECT_EQ(frm->statusPictureName(), "girl32.bmp");  // alice is female
    EXPECT_EQ(frm->trayIconIndex(), 0);
    EXPECT_FALSE(frm->tvAll->isHidden());
    EXPECT_TRUE(frm->tvActive->isHidden());

    // Own state: "N/A" for a female user; sort by presence is stored.
    item(frm->mnMain1, "Online/Offline")->trigger();
    EXPECT_TRUE(frm->tvActive->isVisible());  // its tab comes to the front
    EXPECT_TRUE(frm->tvAll->isHidden());
    EXPECT_EQ(c.dm->ReadSetting("alice", "SORTGROUP", ""), "0");
    c.dm->ChooseOwnState("N/A");
    EXPECT_EQ(frm->statusPictureName(), "girl32NA.bmp");
    EXPECT_EQ(frm->statusMenuImages(), (std::array<int, 5>{0, 14, 14, 14, 15}));
    EXPECT_EQ(frm->btnState->text(), "alice(N/A)");

    // Sign out: the dialog comes back with Tag 1; cancelling it leaves page 1.
    int tag = -1;
    frm->runLoginDialog = [&](TfrmLog& d) {
        tag = d.Tag();
        return static_cast<int>(QDialog::Rejected);
    };
    frm->N11Click();
    EXPECT_EQ(tag, 1);
    EXPECT_FALSE(c.dm->SignedIn);
    EXPECT_EQ(frm->CurrentPage(), 1);
    EXPECT_TRUE(frm->btnLogin->isEnabled());
    EXPECT_EQ(frm->statusPictureName(), "girl32Offline.bmp");
    test::spin(200);
    EXPECT_FALSE(c.dm->tmLog().isActive());
}

TEST_F(MainWindowTest, InvisibleNeedsTheRightAndClosingOnlyHides) {
    fillDialog("dave", "dave1");  // rights 10101010: no right 6
    frm->btnLoginClick(TfrmMain::Sender::Button);
    ASSERT_TRUE(waitFor([&] { return c.dm->SignedIn; }));
    c.dm->ChooseOwnState("Invisible");
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].second, "You are not allowed to do this action.");
    EXPECT_EQ(c.dm->OwnState, "Online");
    frm->close();
    EXPECT_FALSE(frm->isVisible());
    EXPECT_FALSE(frm->ExitRequested);
}

TEST_F(MainWindowTest, AFailedConnectShowsTheBoxAndTheExtendedDialog) {
    std::vector<int> tags;
    frm->runLoginDialog = [&](TfrmLog& d) {
        tags.push_back(d.Tag());
        d.show();
        if (tags.size() > 1) {
            EXPECT_TRUE(d.IsExtended());
            return static_cast<int>(QDialog::Rejected);
        }
        d.edtUserID->setText("alice");
        d.edtPassWd->setText("alice1");
        d.edtServer->setText("127.0.0.1");
        d.edtPort->setText(QString::number(test::freeTcpPort()));  // nobody listens there
        d.btnLogClick();
        return d.result();
    };
    frm->btnLoginClick(TfrmMain::Sender::Button);
    ASSERT_TRUE(waitFor([&] { return tags.size() == 2; }));
    EXPECT_EQ(tags, (std::vector<int>{0, 3}));
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].second,
              "Server connection can not be established. \r\n\r\nPlease check your connection setting.");
}

TEST_F(MainWindowTest, AutomaticSignInNeedsAutologAndRememberedPassword) {
    c.dm->WriteSetting("", "USERID", "bob");
    c.dm->WriteSetting("", "SERVER", "127.0.0.1");
    c.dm->WriteSetting("", "PORT", QString::number(server.port()));
    c.dm->WriteSetting("bob", "AUTOLOG", "1");
    int runs = 0;
    frm->runLoginDialog = [&](TfrmLog& d) {
        ++runs;
        return d.exec();
    };
    frm->AutoSignIn();  // "REMPASSWD" is "0": nothing
    EXPECT_EQ(runs, 0);
    c.dm->WriteSetting("bob", "REMPASSWD", "1");
    c.dm->WriteSetting("bob", "PASSWD", "bob1");
    frm->AutoSignIn();  // the dialog signs in by itself after 10 ms
    EXPECT_EQ(runs, 1);
    ASSERT_TRUE(waitFor([&] { return c.dm->SignedIn; }));
    EXPECT_EQ(c.dm->OwnId, "bob");
}

}  // namespace
}  // namespace kiv::client
