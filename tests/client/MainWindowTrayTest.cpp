// The main window with a real system tray, and the desktop's idle time, on
// Xvfb (scripts/with-tray.sh starts a tray program there).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSystemTrayIcon>
#include <memory>

#include "ClientTestSupport.h"
#include "client/ui/MainWindow.h"
#include "client/ui/Prompter.h"
#include "client/ui/X11IdleClock.h"

namespace kiv::client {
namespace {

using test::waitFor;

class SilentPrompter : public Prompter {
  public:
    void show(QWidget*, MessageKind, const QString&) override {}
    void notify(QWidget*, MessageKind, const QString&) override {}
    bool ask(QWidget*, const QString&) override { return false; }
};

// The main window of a client with a tray on the display.
class TrayTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
        ASSERT_TRUE(c.core->create());
        window = std::make_unique<MainWindow>(*c.core, prompter);
        ASSERT_TRUE(window->trayIcon);
    }
    test::TestClient c;
    SilentPrompter prompter;
    std::unique_ptr<MainWindow> window;
};

TEST_F(TrayTest, ClosingAndMinimisingHideToTheTrayAndTheIconBlinks) {
    MainWindow& frm = *window;
    // The tray menu's "Exit" ends the program; the File menus stay as they are.
    EXPECT_FALSE(frm.signedInMenus.items.count("Exit"));
    EXPECT_FALSE(frm.signedOutMenus.items.count("Exit"));
    frm.show();
    ASSERT_TRUE(waitFor([&] { return frm.isVisible(); }));
    frm.close();
    EXPECT_FALSE(frm.isVisible());
    EXPECT_FALSE(frm.exitRequested);
    frm.onTrayActivated();
    ASSERT_TRUE(waitFor([&] { return frm.isVisible(); }));
    frm.showMinimized();
    ASSERT_TRUE(waitFor([&] { return !frm.isVisible(); }));

    // A hidden conversation: the icon cycles its pictures until the click.
    test::signInWithoutServer(*c.core, "me", {test::directoryLine("me", "1", "Sales")});
    test::QuietConversation hidden;
    c.core->windows().add(&hidden);
    const qint64 still = frm.trayIcon->icon().cacheKey();
    c.core->trayAlert().checkWindows();
    ASSERT_TRUE(frm.isBlinking());
    QSet<qint64> pictures;
    waitFor(
        [&] {
            pictures.insert(frm.trayIcon->icon().cacheKey());
            return pictures.size() >= 3;
        },
        3000);
    EXPECT_GE(pictures.size(), 2);
    frm.onTrayActivated();
    EXPECT_TRUE(hidden.visible);
    EXPECT_FALSE(frm.isBlinking());
    EXPECT_FALSE(frm.isVisible());
    EXPECT_NE(frm.trayIcon->icon().cacheKey(), still);  // the state's icon again, drawn anew
    c.core->windows().remove(&hidden);
}

// A balloon names a sender or a reason as it came: shown as plain text.
TEST_F(TrayTest, BalloonsShowMarkupLiterally) {
    emit c.core->events().balloon("<b>Ann</b> says", "<img src=\"/etc/hostname\">", BalloonIcon::Information,
                                  5);
    QWidget* tip = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("QBalloonTip") && w->isVisible()) tip = w;
        return tip != nullptr;
    }));
    QStringList shown;
    for (QLabel* label : tip->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        shown << label->text();
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    EXPECT_TRUE(shown.contains("<b>Ann</b> says")) << shown.join('|').toStdString();
    EXPECT_TRUE(shown.contains("<img src=\"/etc/hostname\">")) << shown.join('|').toStdString();
}

TEST(IdleClockTest, TheDisplayTellsHowLongNobodyTouchedIt) {
    X11IdleClock clock;
    const auto first = clock.idleMilliseconds();
    ASSERT_TRUE(first);
    test::spin(1200);
    const auto later = clock.idleMilliseconds();
    ASSERT_TRUE(later);
    EXPECT_GE(*later, *first + 1000);
}

}  // namespace
}  // namespace kiv::client
