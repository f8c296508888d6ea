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
#include <optional>

#include "ClientTestSupport.h"
#include "UiTestSupport.h"
#include "client/ui/LoginDialog.h"
#include "client/ui/MainWindow.h"
#include "client/ui/Prompter.h"

namespace kiv::client {
namespace {

using test::waitFor;

// Each test gets a test client whose core is created in SetUp, and a prompter that records message
// boxes and questions instead of showing them.
class LoginDialogTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(c.core->create()); }
    ClientCore& core() { return *c.core; }
    test::TestClient c;
    test::RecordingPrompter prompter;
};

TEST_F(LoginDialogTest, RefusalsKeepTheDialogOpenAndWriteNothing) {
    core().settings().write("", "SERVER", "127.0.0.1");
    // Each case gives the dialog's inputs, the one box expected, and what the port field holds
    // after the refusal. A blank port is refilled with 7412, while an unparsable or out-of-range
    // port stays as typed.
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
        // A fresh dialog per case keeps one refusal's state from carrying into the next.
        LoginDialog d(core().settings(), core().texts(), prompter, LoginReason::Asked);
        d.show();
        d.userEdit->setText(QString::fromUtf8(k.user));
        d.passwordEdit->setText(QString::fromUtf8(k.password));
        d.serverEdit->setText(k.server);
        d.portEdit->setText(k.port);
        d.useProxyBox->setChecked(k.proxy);
        d.proxyPortEdit->setText(k.proxyPort);
        // Clearing the recorded boxes lets each case check exactly its own box.
        prompter.boxes.clear();
        d.signIn();
        ASSERT_EQ(prompter.boxes.size(), 1u) << k.box;
        EXPECT_EQ(prompter.boxes[0].second, k.box);
        // A refusal neither accepts nor closes the dialog and leaves userId() empty.
        EXPECT_EQ(d.result(), QDialog::Rejected);
        EXPECT_TRUE(d.userId().isEmpty());
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.portEdit->text(), k.portAfter);
        // Server and port refusals open the extended connection part so the field at fault can be
        // seen.
        if (QString(k.box).startsWith("Please set") || QString(k.box).startsWith("The port")) {
            EXPECT_TRUE(d.isExtended());
        }
    }
    // No case got past the checks, so nothing was stored for "ann".
    EXPECT_EQ(core().settings().read("ann", "REMPASSWD", "unset"), "unset");
}

// Both runs use the same user, so the second run must overwrite what the first stored.
TEST_F(LoginDialogTest, SignInStoresThePasswordOnlyWhenRemembered) {
    for (bool remember : {true, false}) {
        LoginDialog d(core().settings(), core().texts(), prompter, LoginReason::Asked);
        d.userEdit->setText("o'neil");
        d.passwordEdit->setText("pw1");
        d.serverEdit->setText("127.0.0.1");
        d.portEdit->setText("7412");
        d.rememberPasswordBox->setChecked(remember);
        d.useProxyBox->setChecked(true);
        d.proxyTypeBox->setCurrentText("SOCKS4A");
        d.proxyHostEdit->setText("127.0.0.1");
        d.proxyPortEdit->setText("1080");
        // A proxy user of spaces only means no authentication, and the proxy password is then
        // dropped too.
        d.proxyUserEdit->setText("   ");  // spaces only: no authentication
        d.proxyPasswordEdit->setText("secret");
        d.signIn();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(core().settings().read("o'neil", "REMPASSWD", ""), remember ? "1" : "0");
        // After the second run PASSWD is absent, so unchecking "remember" removes the password
        // stored by the first run rather than leaving it.
        EXPECT_EQ(core().settings().read("o'neil", "PASSWD", "<none>"), remember ? "pw1" : "<none>");
        EXPECT_EQ(d.userId(), "o'neil");
        EXPECT_EQ(d.password(), "pw1");
        const ServerEndpoint e = d.endpoint();
        EXPECT_TRUE(e.proxy.use);
        EXPECT_EQ(e.proxy.version, ProxySettings::Version::Socks4A);
        EXPECT_EQ(e.proxy.port, 1080);
        EXPECT_TRUE(e.proxy.user.isEmpty() && e.proxy.password.isEmpty());
    }
    // The proxy keys are never written back.
    EXPECT_EQ(core().settings().read("", "ProxyPort", ""), "");
}

// Server, port, user id and proxy keys live in the global ("") section, while the remember flag
// and password live in the user's own section.
TEST_F(LoginDialogTest, FilledFromSettingsAndByTag) {
    core().settings().write("", "SERVER", "srv");
    core().settings().write("", "PORT", "7413");
    core().settings().write("", "USERID", "ann");
    core().settings().write("", "ProxyStyle", "SOCKS4");
    core().settings().write("", "Proxy", "1");
    core().settings().write("", "ProxyPort", "1080");
    core().settings().write("ann", "REMPASSWD", "1");
    core().settings().write("ann", "PASSWD", "pw");
    {
        LoginDialog d(core().settings(), core().texts(), prompter, LoginReason::Asked);
        d.show();
        EXPECT_EQ(d.serverEdit->text(), "srv");
        EXPECT_EQ(d.portEdit->text(), "7413");
        EXPECT_EQ(d.userEdit->text(), "ann");
        EXPECT_EQ(d.passwordEdit->text(), "pw");
        EXPECT_TRUE(d.rememberPasswordBox->isChecked());
        EXPECT_EQ(d.proxyTypeBox->currentText(), "SOCKS4");
        // Proxy is "1", so the proxy fields start enabled.
        EXPECT_TRUE(d.proxyHostEdit->isEnabled());
        // The dialog opens compact and switches height with toggleConnectionPart().
        EXPECT_FALSE(d.isExtended());
        EXPECT_EQ(d.height(), LoginDialog::kCompactHeight);
        d.toggleConnectionPart();
        EXPECT_EQ(d.height(), LoginDialog::kExtendedHeight);
        d.useProxyBox->setChecked(false);
        EXPECT_FALSE(d.proxyUserEdit->isEnabled());
    }
    {
        // After a sign-out the user and password stay blank even though the settings hold them.
        LoginDialog d(core().settings(), core().texts(), prompter, LoginReason::SignedOut);  // empty fields
        d.show();
        EXPECT_TRUE(d.userEdit->text().isEmpty() && d.passwordEdit->text().isEmpty());
        EXPECT_FALSE(d.rememberPasswordBox->isChecked());
    }
    {
        // A failed connect opens the connection part at once.
        LoginDialog d(core().settings(), core().texts(), prompter, LoginReason::ConnectFailed);
        d.show();
        EXPECT_TRUE(d.isExtended());
    }
    {
        // The automatic sign-in: only with "AUTOLOG".
        LoginDialog d(core().settings(), core().texts(), prompter, LoginReason::AutoSignIn);
        d.show();
        // Without AUTOLOG the timer that signs in by itself is never started.
        EXPECT_FALSE(d.autoSignInTimer.isActive());
    }
    core().settings().write("ann", "AUTOLOG", "1");
    LoginDialog d(core().settings(), core().texts(), prompter, LoginReason::AutoSignIn);
    d.show();
    EXPECT_TRUE(d.autoSignInTimer.isActive());
    // Once AUTOLOG is set, the timer fires and the dialog accepts itself.
    ASSERT_TRUE(waitFor([&] { return d.result() == QDialog::Accepted; }, 2000));
}

// The main window shell against the real server.
class MainWindowTest : public testing::Test {
  protected:
    // The server starts first so that its port is known when a dialog is filled.
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(c.core->create());
        frm = std::make_unique<MainWindow>(*c.core, prompter);
        frm->show();
    }
    // Runs the login dialog as a person would: fills it and presses "Sign In".
    void fillDialog(const QString& user, const QString& password) {
        // The hook replaces the modal run. user and password are captured by value because the
        // hook is called after fillDialog returns, and the result tells MainWindow whether to sign
        // in.
        frm->runLoginDialog = [=, this](LoginDialog& d) {
            d.show();
            d.userEdit->setText(user);
            d.passwordEdit->setText(password);
            d.serverEdit->setText("127.0.0.1");
            d.portEdit->setText(QString::number(server.port()));
            d.signIn();
            return d.result();
        };
    }
    // Menu actions are looked up by their caption.
    QAction* item(MainWindow::MenuBar& mb, const char* caption) { return mb.items.at(caption); }

    test::DemoServer server;
    test::TestClient c;
    test::RecordingPrompter prompter;
    std::unique_ptr<MainWindow> frm;
};

TEST_F(MainWindowTest, SignInSwitchesPagesMenusAndOwnState) {
    // Page 1 is the signed-out page and page 0 the signed-in one, and each has its own menu bar.
    EXPECT_EQ(frm->currentPage(), 1);
    EXPECT_EQ(frm->activeMenuBar(), frm->signedOutMenus.bar);
    for (const char* on : {"Sign In", "Close", "Audio and Video Tuning Wizard...", "About"})
        EXPECT_TRUE(item(frm->signedOutMenus, on)->isEnabled()) << on;
    for (const char* off : {"Sign Out", "My Status", "Change Password", "Send an Instant Message...",
                            "Options", "Add My Contact", "Sort Contact By", "Message History"})
        EXPECT_FALSE(item(frm->signedOutMenus, off)->isEnabled()) << off;

    fillDialog("alice", "alice1");
    frm->openLoginDialog(LoginReason::Asked);
    // Sign-in completes asynchronously against the server, so the test waits for the state.
    ASSERT_TRUE(waitFor([&] { return c.core->state().signedIn; }));
    EXPECT_EQ(frm->currentPage(), 0);
    EXPECT_EQ(frm->activeMenuBar(), frm->signedInMenus.bar);
    EXPECT_FALSE(item(frm->signedInMenus, "Sign In")->isEnabled());
    EXPECT_TRUE(item(frm->signedInMenus, "Sign Out")->isEnabled());
    EXPECT_EQ(frm->signInButton->text(), "Click here to sign in");
    EXPECT_EQ(frm->statusPictureName(), "girl32.bmp");  // alice is female
    EXPECT_EQ(frm->trayIconIndex(), 0);
    // The department view is shown first and the presence view stays hidden.
    EXPECT_FALSE(frm->departmentView->isHidden());
    EXPECT_TRUE(frm->presenceView->isHidden());

    // Own state: "N/A" for a female user; sort by presence is stored.
    item(frm->signedInMenus, "Online/Offline")->trigger();
    EXPECT_TRUE(frm->presenceView->isVisible());  // its tab comes to the front
    EXPECT_TRUE(frm->departmentView->isHidden());
    EXPECT_EQ(c.core->settings().read("alice", "SORTGROUP", ""), "0");
    // A state change updates the picture, the menu images and the state button caption together.
    c.core->session().chooseOwnState("N/A");
    EXPECT_EQ(frm->statusPictureName(), "girl32NA.bmp");
    EXPECT_EQ(frm->statusMenuImages(), (std::array<int, 5>{0, 14, 14, 14, 15}));
    EXPECT_EQ(frm->stateButton->text(), "alice(N/A)");

    // Sign out: the dialog comes back for a signed-out user; cancelling it leaves page 1.
    std::optional<LoginReason> reason;
    frm->runLoginDialog = [&](LoginDialog& d) {
        reason = d.reason();
        return static_cast<int>(QDialog::Rejected);
    };
    // Signing out reopens the dialog with the SignedOut reason. Rejecting it keeps the signed-out
    // page with the sign-in button enabled.
    frm->signOut();
    EXPECT_EQ(reason, LoginReason::SignedOut);
    EXPECT_FALSE(c.core->state().signedIn);
    EXPECT_EQ(frm->currentPage(), 1);
    EXPECT_TRUE(frm->signInButton->isEnabled());
    EXPECT_EQ(frm->statusPictureName(), "girl32Offline.bmp");
    // After a deliberate sign-out no reconnect is scheduled, even after time passes.
    test::spin(200);
    EXPECT_FALSE(c.core->session().reconnectTimer().isActive());
}

TEST_F(MainWindowTest, InvisibleNeedsTheRightAndClosingOnlyHides) {
    // dave lacks the right that Invisible needs, so the choice is refused with one box and the
    // state stays Online.
    fillDialog("dave", "dave1");  // rights 10101010: no right 6
    frm->openLoginDialog(LoginReason::Asked);
    ASSERT_TRUE(waitFor([&] { return c.core->state().signedIn; }));
    c.core->session().chooseOwnState("Invisible");
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].second, "You are not allowed to do this action.");
    EXPECT_EQ(c.core->state().ownState, "Online");
    // Closing never ends the program. With no tray to come back from (the
    // offscreen platform has none) the window is minimised instead of hidden.
    frm->close();
    // Closing the window does not request exit.
    EXPECT_FALSE(frm->exitRequested);
    EXPECT_TRUE(frm->isVisible());
    EXPECT_TRUE(frm->isMinimized());
}

TEST_F(MainWindowTest, AFailedConnectShowsTheBoxAndTheExtendedDialog) {
    std::vector<LoginReason> reasons;
    // The first run signs in to a closed port. The failure shows one box and reopens the dialog
    // with ConnectFailed already extended. The second run rejects to end the loop.
    frm->runLoginDialog = [&](LoginDialog& d) {
        reasons.push_back(d.reason());
        d.show();
        if (reasons.size() > 1) {
            EXPECT_TRUE(d.isExtended());
            return static_cast<int>(QDialog::Rejected);
        }
        d.userEdit->setText("alice");
        d.passwordEdit->setText("alice1");
        d.serverEdit->setText("127.0.0.1");
        d.portEdit->setText(QString::number(test::freeTcpPort()));  // nobody listens there
        d.signIn();
        return d.result();
    };
    frm->openLoginDialog(LoginReason::Asked);
    ASSERT_TRUE(waitFor([&] { return reasons.size() == 2; }));
    EXPECT_EQ(reasons, (std::vector<LoginReason>{LoginReason::Asked, LoginReason::ConnectFailed}));
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].second,
              "Server connection can not be established. \r\n\r\nPlease check your connection setting.");
}

// autoSignIn runs the dialog only when the user has AUTOLOG and a remembered password.
TEST_F(MainWindowTest, AutomaticSignInNeedsAutologAndRememberedPassword) {
    c.core->settings().write("", "USERID", "bob");
    c.core->settings().write("", "SERVER", "127.0.0.1");
    c.core->settings().write("", "PORT", QString::number(server.port()));
    c.core->settings().write("bob", "AUTOLOG", "1");
    int runs = 0;
    frm->runLoginDialog = [&](LoginDialog& d) {
        ++runs;
        // exec() runs the dialog modally until its own timer accepts it.
        return d.exec();
    };
    frm->autoSignIn();  // "REMPASSWD" is "0": nothing
    EXPECT_EQ(runs, 0);
    c.core->settings().write("bob", "REMPASSWD", "1");
    c.core->settings().write("bob", "PASSWD", "bob1");
    frm->autoSignIn();  // the dialog signs in by itself after 10 ms
    // The dialog ran once and the sign-in went through as bob.
    EXPECT_EQ(runs, 1);
    ASSERT_TRUE(waitFor([&] { return c.core->state().signedIn; }));
    EXPECT_EQ(c.core->state().ownId, "bob");
}

}  // namespace
}  // namespace kiv::client
