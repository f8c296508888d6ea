// The main window's commands, tray alert, contact lists and boxes, offscreen
// (a desktop without a tray).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTreeView>
#include <atomic>

#include "ClientTestSupport.h"
#include "UiTestSupport.h"
#include "client/ui/MainWindow.h"
#include "client/ui/OptionsDialog.h"
#include "client/ui/Prompter.h"
#include "client/ui/WindowOpeners.h"
#include "common/MessageRecords.h"

namespace kiv::client {
namespace {

using test::waitFor;

// Writes down what the main window asked to open.
class RecordingOpeners : public WindowOpeners {
  public:
    // Maps the kind to a word, with any kind other than OneToOne or Group written as "broadcast",
    // and joins the ids with commas; {"ann","carl"} as Group becomes "conversation group
    // ann,carl".
    void openConversation(const QStringList& ids, Conversation kind) override {
        const char* k = kind == Conversation::OneToOne ? "one"
                        : kind == Conversation::Group  ? "group"
                                                       : "broadcast";
        calls << QString("conversation %1 %2").arg(k, ids.join(','));
    }
    void openChatWith(const QString& id) override { calls << "chat " + id; }
    // A voice call to "carl" opened in a new window is logged as "voice carl new"; without the
    // flag the suffix is dropped, giving "voice carl", which is how the user-menu calls differ
    // from the Action-menu ones.
    void startCall(const QString& id, bool video, bool inNewWindow) override {
        calls << QString("%1 %2%3").arg(video ? "video" : "voice", id, inNewWindow ? " new" : "");
    }
    // Ids and names are joined separately, so the two lists need not be the same length: the
    // expected "transfer bob,ann bob,bob,ann" has two ids and three names.
    void openTransfer(const QStringList& ids, const QStringList& names) override {
        calls << "transfer " + ids.join(',') + " " + names.join(',');
    }
    void showUserDetails(const User& u) override { calls << "details " + u.id; }
    void showOwnDetails(const User& u, bool mayEdit) override {
        calls << QString("own %1 %2").arg(u.id, mayEdit ? "editable" : "read-only");
    }
    void changePassword() override { calls << "password"; }
    void showHistory(const QString& id) override { calls << "history " + id; }
    void runTuningWizard() override { calls << "wizard"; }
    // The log every test compares against; tests clear it before each step they check so earlier
    // opens don't leak in.
    QStringList calls;
};

// "bob" is listed twice under different departments, so the trees hold a bob node in both
// "Admin(0/2)" (with carl) and "Twice(0/1)" (alone), which the group-menu checks rely on.
const QStringList kDirectory = {
    test::directoryLine("me", "1", "Sales"),   test::directoryLine("ann", "1", "Sales", "Female"),
    test::directoryLine("bob", "2", "Admin"),  test::directoryLine("bob", "3", "Twice"),
    test::directoryLine("carl", "2", "Admin"),
};

// Each test gets a fresh client core, a prompter that records boxes, and a shown main window whose
// openers and user picker are replaced, so commands can be triggered synchronously and their
// effects read back from `openers.calls`, `prompter` and `offered`.
class MainWindowCommandsTest : public testing::Test {
  protected:
    // ASSERT here stops the test before any body runs if the core cannot be created.
    void SetUp() override {
        ASSERT_TRUE(c.core->create());
        frm = std::make_unique<MainWindow>(*c.core, prompter);
        frm->setWindowOpeners(&openers);
        // Stands in for the user-picking dialog: records the ids the window asks to leave out and
        // returns `selection`, where an empty optional (as in a case of the first test) leads to
        // nothing being opened and no box.
        frm->selectUsers = [this](const QStringList& notOffered) -> std::optional<QStringList> {
            offered = notOffered;
            return selection;
        };
        frm->show();
    }
    // Signs in as "me" over kDirectory with the given rights string, with no server behind it.
    void signIn(const std::string& rights) {
        test::signInWithoutServer(*c.core, "me", kDirectory, rights);
        ASSERT_TRUE(c.core->state().signedIn);
    }
    // Looks the caption up only in the signed-in menu bar's items, so it needs a prior sign-in.
    QAction* item(const char* caption) { return frm->signedInMenus.items.at(caption); }
    // Depth-first search over column 0 returning the first exact caption match; department and
    // list nodes must be named with their counts, e.g. "Admin(0/2)", and an invalid index comes
    // back when nothing matches.
    QModelIndex find(QTreeView* view, const QString& caption, const QModelIndex& parent = {}) {
        auto* m = view->model();
        for (int r = 0; r < m->rowCount(parent); ++r) {
            const QModelIndex i = m->index(r, 0, parent);
            if (i.data().toString() == caption) return i;
            if (const QModelIndex deeper = find(view, caption, i); deeper.isValid()) return deeper;
        }
        return {};
    }
    // Returns the first action with exactly this text or nullptr; the tests call trigger() on the
    // result directly.
    QAction* action(QMenu* menu, const QString& caption) {
        for (QAction* a : menu->actions())
            if (a->text() == caption) return a;
        return nullptr;
    }

    test::TestClient c;
    test::RecordingPrompter prompter;
    RecordingOpeners openers;
    std::unique_ptr<MainWindow> frm;
    std::optional<QStringList> selection;
    QStringList offered;
};

// Each case signs in with its own rights, picks users through `selection`, triggers one
// Action-menu item and checks both the single open and the box shown; every refused case differs
// from "11111111" in one character, and the all-zero case shows a one-person video call still
// opens.
TEST_F(MainWindowCommandsTest, ActionMenuChecksRightsAndCountsBeforeOpening) {
    struct Case {
        const char* rights;
        const char* item;
        std::optional<QStringList> chosen;
        // Tested by its first character at the EXPECT below, so an empty string means no open is
        // expected.
        const char* opened;  // "" for nothing
        std::optional<kiv::common::TextKey> box;
    } cases[] = {
        {"11111111", "Send an Instant Message...", QStringList{"ann"}, "conversation one ann", std::nullopt},
        {"11110111", "Send an Instant Message...", QStringList{"ann"}, "conversation one ann", std::nullopt},
        {"11110111", "Send an Instant Message...", QStringList{"ann", "carl"}, "", keys::kNoright},
        {"11111111", "Send an Instant Message...", QStringList{"ann", "carl"}, "conversation group ann,carl",
         std::nullopt},
        {"11111111", "Send an Instant Message...", QStringList{}, "", std::nullopt},
        {"11111111", "Send an Instant Message...", std::nullopt, "", std::nullopt},
        {"11111110", "Broadcast a Message...", QStringList{"ann"}, "", keys::kNoright},
        {"11111111", "Broadcast a Message...", QStringList{"ann", "bob"}, "conversation broadcast ann,bob",
         std::nullopt},
        {"10111111", "Send a File or Photo...", QStringList{"ann"}, "", keys::kNoright},
        {"11111111", "Send a File or Photo...", QStringList{"bob", "ann"}, "transfer bob,ann bob,bob,ann",
         std::nullopt},
        {"11111111", "Start a Voice Conversation...", QStringList{"carl"}, "voice carl new", std::nullopt},
        {"00000000", "Start a Video Conversation...", QStringList{"carl"}, "video carl new", std::nullopt},
        {"11111111", "Start a Voice Conversation...", QStringList{"ann", "bob", "carl"}, "", keys::kOne},
    };
    // Cases run in one window and one core, which is why each ends by signing out before the next
    // signs in.
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.item) + " rights " + k.rights);
        signIn(k.rights);
        selection = k.chosen;
        openers.calls.clear();
        prompter.boxes.clear();
        // Runs the command synchronously; the picker hook supplies `selection`, so everything it
        // opens or refuses is recorded by the time trigger() returns.
        item(k.item)->trigger();
        EXPECT_EQ(openers.calls, *k.opened ? QStringList{k.opened} : QStringList{});
        // Boxes are matched by the core's text for the key, so the expected wording follows the
        // text table; three people for a voice call, for example, gives the kOne box and no call.
        EXPECT_EQ(prompter.texts(), k.box ? QStringList{c.core->text(*k.box)} : QStringList{});
        // Signed out again by a "faillog", so that the next case's rights are taken.
        c.core->router().route(test::rawRecord(common::FailLogRecord{"over"}.encode()));
        // Without this a later signIn could keep the earlier case's rights.
        ASSERT_FALSE(c.core->state().signedIn);
    }
}

TEST_F(MainWindowCommandsTest, UserAndGroupMenusActOnTheNodeTheyWereOpenedOn) {
    // With this rights string the file send from the user menu is refused, giving the one kNoright
    // box checked below while the other five items open.
    signIn("10111111");  // no right 2
    QTreeView* view = frm->departmentView;
    const QModelIndex carl = find(view, "carl");
    ASSERT_TRUE(carl.isValid());
    QMenu* menu = frm->prepareContextMenu(view, carl);
    // carl sits in the department tree, not under My Contacts, so the delete action stays hidden.
    ASSERT_EQ(menu, frm->userMenu);
    EXPECT_FALSE(frm->deleteContactAction->isVisible());
    for (const char* caption :
         {"Send an Instant Message...", "Send a File or Photo...", "Start a Voice Conversation...",
          "Start a Video Conversation...", "Show User Details", "Message History"})
        action(menu, caption)->trigger();
    EXPECT_EQ(openers.calls,
              (QStringList{"chat carl", "voice carl", "video carl", "details carl", "history carl"}));
    EXPECT_EQ(prompter.texts(), QStringList{c.core->text(keys::kNoright)});

    // The group menu: every user under the root, no right checked.
    openers.calls.clear();
    // A department node yields the department menu, which acts on every user below it; the
    // transfer passes here even though the same rights refused it from the user menu.
    menu = frm->prepareContextMenu(view, find(view, "Admin(0/2)"));
    ASSERT_EQ(menu, frm->departmentMenu);
    for (const char* caption :
         {"Send an Instant Message...", "Send a File or Photo...", "Broadcast a Message..."})
        action(menu, caption)->trigger();
    EXPECT_EQ(openers.calls, (QStringList{"conversation group bob,carl", "transfer bob,carl bob,bob,carl",
                                          "conversation broadcast bob,carl"}));
    openers.calls.clear();
    // "Twice" holds only bob, so the same item opens a one-to-one conversation instead of a group.
    frm->prepareContextMenu(view, find(view, "Twice(0/1)"));
    action(frm->departmentMenu, "Send an Instant Message...")->trigger();
    EXPECT_EQ(openers.calls, QStringList{"conversation one bob"});

    // File and Tools items.
    openers.calls.clear();
    for (const char* caption :
         {"Change Password", "View Change My Details", "Message History", "Audio and Video Tuning Wizard..."})
        item(caption)->trigger();
    // The File menu's history passes an empty id, hence "history " with a trailing space.
    EXPECT_EQ(openers.calls, (QStringList{"password", "own me editable", "history ", "wizard"}));
}

// Adds two contacts, checks they are stored in picking order and persisted for "me", then deletes
// one from the personal tree and checks the delete item only appears under My Contacts.
TEST_F(MainWindowCommandsTest, AddAndDeleteMyContactsThroughTheMenus) {
    signIn("11111111");
    selection = QStringList{"carl", "ann"};
    item("Add My Contact")->trigger();
    // Nothing is left out of the picker on the first add because the list is still empty.
    EXPECT_TRUE(offered.isEmpty());
    Directory& dir = c.core->directory();
    EXPECT_EQ(dir.alwaysContacts(), (QStringList{"carl", "ann"}));
    // Picking carl and ann again leaves the stored list at the same two, in the same order.
    item("Add My Contact")->trigger();  // the list so far is not offered again
    EXPECT_EQ(offered, (QStringList{"carl", "ann"}));
    EXPECT_EQ(c.core->contacts().load("me", ContactStore::List::Always), (QStringList{"carl", "ann"}));

    QTreeView* view = frm->personalView;
    const QModelIndex contacts = find(view, "My Contacts(0/2)");
    ASSERT_TRUE(contacts.isValid());
    // Row 0 under the list node is its first contact; preparing the menu on it is what decides the
    // delete item's visibility.
    frm->prepareContextMenu(view, view->model()->index(0, 0, contacts));
    EXPECT_TRUE(frm->deleteContactAction->isVisible());
    frm->deleteContactAction->trigger();
    EXPECT_EQ(c.core->contacts().load("me", ContactStore::List::Always).size(), 1);
    // The node caption's count drops from 2 to 1 once the delete is done.
    EXPECT_TRUE(find(view, "My Contacts(0/1)").isValid());
    // Not offered under "My Department".
    const QModelIndex dept = find(view, "My Department(0/1)");
    frm->prepareContextMenu(view, view->model()->index(0, 0, dept));
    EXPECT_FALSE(frm->deleteContactAction->isVisible());
}

// One hidden conversation starts the blink; the first tray click brings that conversation forward
// and stops the blink, and only a second click shows the main window.
TEST_F(MainWindowCommandsTest, HiddenConversationMakesTheTrayBlinkUntilClicked) {
    signIn("11111111");
    test::QuietConversation hidden;
    c.core->windows().add(&hidden);
    TrayAlert& alert = c.core->trayAlert();
    alert.checkWindows();
    EXPECT_TRUE(frm->isBlinking());
    frm->hide();
    frm->onTrayActivated();
    EXPECT_TRUE(hidden.visible);
    EXPECT_FALSE(frm->isBlinking());
    EXPECT_FALSE(frm->isVisible());  // the conversation came forward, not the main window
    frm->onTrayActivated();
    EXPECT_TRUE(frm->isVisible());
    // Taken out of the registry before the local conversation is destroyed at the end of the test.
    c.core->windows().remove(&hidden);
}

// Runs offscreen, where no tray exists, so Exit must sit in both File menus and end the event
// loop; the loop covers the signed-out bar first and signs in only before the signed-in one.
TEST_F(MainWindowCommandsTest, WithoutATrayFileExitEndsTheProgram) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_EQ(frm->trayIcon, nullptr);
    for (MainWindow::MenuBar* bar : {&frm->signedOutMenus, &frm->signedInMenus}) {
        if (bar == &frm->signedInMenus) signIn("11111111");
        ASSERT_EQ(frm->activeMenuBar(), bar->bar);
        ASSERT_TRUE(bar->items.count("Exit"));
        QAction* exit = bar->items.at("Exit");
        EXPECT_TRUE(exit->isEnabled());
        // "Exit" is the last item of the File menu.
        EXPECT_EQ(bar->bar->actions().at(0)->menu()->actions().last(), exit);
        // The event loop ends (a stuck one would end with 2 after a while).
        QTimer stuck;
        stuck.setSingleShot(true);
        QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(2); });
        stuck.start(10000);
        // Queued with a zero delay so the trigger happens only once exec() below is running.
        QTimer::singleShot(0, exit, &QAction::trigger);
        EXPECT_EQ(QCoreApplication::exec(), 0);
        EXPECT_TRUE(frm->exitRequested);
        EXPECT_FALSE(frm->isVisible());
        // Reset and shown again so the second bar's pass starts from the same state.
        frm->exitRequested = false;
        frm->show();
    }
    // Closing the window, and "Start minimized" after a sign-in, only
    // minimise it: it stays on the task bar.
    frm->close();
    EXPECT_TRUE(frm->isVisible());
    EXPECT_TRUE(frm->isMinimized());
    frm->showNormal();
    emit c.core->events().hideMainWindowRequested();
    EXPECT_TRUE(frm->isVisible());
    EXPECT_TRUE(frm->isMinimized());
}

// Drives the alert by hand with an injected clock: the sound plays once on the first tick, ends
// without sound when the conversation becomes visible another way, and later cases cover
// activating the main window and the sound setting turned off.
TEST_F(MainWindowCommandsTest, WithoutATrayTheAlertEndsWhenTheConversationIsShownAnyWay) {
    signIn("11111111");
    // The file only has to exist under the home's Sound folder; its four bytes are enough for the
    // counting sound player to be asked to play it.
    test::writeFile(c.home.path() + "/Sound/Sent.wav", "RIFF");
    const QString sent = QString::fromStdString(c.home.path()) + "/Sound/Sent.wav";
    qint64 now = 0;
    // The sounds read time from `now`, so each `now += 5000` moves the clock forward by exactly
    // 5000 between ticks with no real waiting.
    c.core->sounds().setClock([&now] { return now; });
    TrayAlert& alert = c.core->trayAlert();
    QSignalSpy flash(&alert, &TrayAlert::flashRequested);
    test::QuietConversation first;
    c.core->windows().add(&first);
    alert.checkWindows();
    ASSERT_TRUE(alert.isBlinking());
    alert.notifyTick();
    EXPECT_EQ(c.sounds->count(sent), 1);
    // Shown some other way (from the contact tree, say): the alert ends.
    first.visible = true;
    now += 5000;
    alert.notifyTick();
    EXPECT_FALSE(alert.isBlinking());
    EXPECT_EQ(c.sounds->count(sent), 1);
    // The flash signal's last argument false means the task bar flashing was told to stop.
    EXPECT_FALSE(flash.last().at(0).toBool());
    alert.checkWindows();
    EXPECT_FALSE(alert.isBlinking());

    // With no icon to click, coming to the main window (whose task bar
    // entry flashes) shows the hidden conversation.
    test::QuietConversation second;
    second.about.peerId = "carl";
    c.core->windows().add(&second);
    // Another window is made active first, so that activating the main window below is a real
    // change of focus.
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(waitFor([&] { return elsewhere.isActiveWindow(); }));
    alert.checkWindows();
    ASSERT_TRUE(alert.isBlinking());
    // Activating the main window, whose task bar entry is the only thing flashing, is what brings
    // the hidden conversation forward.
    frm->activateWindow();
    EXPECT_TRUE(waitFor([&] { return second.visible; }));
    EXPECT_FALSE(alert.isBlinking());

    // "Play sound when a message is received" off: the alert is silent.
    test::QuietConversation third;
    third.about.peerId = "ann";
    c.core->windows().add(&third);
    // Stored per user, so the flag applies to "me".
    c.core->settings().setFlag(settings::kMessageSound, false, "me");
    alert.checkWindows();
    ASSERT_TRUE(alert.isBlinking());
    now += 5000;
    alert.notifyTick();
    // The flash still starts, but the count of sent sounds stays at 1 from the first part.
    EXPECT_TRUE(flash.last().at(0).toBool());
    EXPECT_EQ(c.sounds->count(sent), 1);
    for (auto* w : {&first, &second, &third}) c.core->windows().remove(w);
}

// A desktop notification service, as a desktop runs one on its session bus.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    // Keeps only the call arguments the test checks; actions and hints are ignored.
    struct Shown {
        QString app;
        uint replaces;
        QString icon, summary, body;
        int timeout;
    };
    QStringList capabilities;
    std::vector<Shown> shown;

  public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap&, int timeout) {
        shown.push_back({app, replaces, icon, summary, body, timeout});
        // Echoes a nonzero replaces id, otherwise hands out 40 plus the count shown: the first new
        // notification gets 41, which the next balloon must then pass as its replaces id.
        return replaces ? replaces : 40 + static_cast<uint>(shown.size());
    }
};

// A message bus of the test's own: dbus-daemon on a socket in a temporary
// folder, with no services to start. Stopped with the object.
class PrivateBus {
  public:
    // Writes a session-bus config listening on a Unix socket in the temporary folder with EXTERNAL
    // auth and a policy that allows owning any name, starts dbus-daemon in the foreground, and
    // takes the first line it prints as the bus address; false if it does not start or print a
    // line within 5 s per wait.
    bool start() {
        const std::string config = m_dir.path() + "/bus.conf";
        test::writeFile(config,
                        "<busconfig><type>session</type><listen>unix:dir=" + m_dir.path() +
                            "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                            "<allow own=\"*\"/></policy></busconfig>");
        m_daemon.start("dbus-daemon",
                       {"--nofork", "--print-address", "--config-file=" + QString::fromStdString(config)});
        if (!m_daemon.waitForStarted(5000)) return false;
        while (!m_daemon.canReadLine())
            if (!m_daemon.waitForReadyRead(5000)) return false;
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return !m_address.isEmpty();
    }
    // Closes every named connection before killing the daemon, then waits up to 5 s for it to
    // exit.
    ~PrivateBus() {
        for (const QString& name : m_names) QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
    // A new connection to the bus.
    QDBusConnection connect() {
        // Static and atomic so names stay unique across buses and tests, giving each call its own
        // connection that the destructor can close by name.
        static std::atomic<int> next{0};
        m_names << QString("kiv-test-%1").arg(next++);
        return QDBusConnection::connectToBus(m_address, m_names.last());
    }

  private:
    test::TempDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

// Checks that with no tray, balloons go over D-Bus: dropped quickly with a log line when no
// service exists, sent as escaped or raw text depending on the "body-markup" capability, cut and
// timed like a tray balloon, each one replacing the last, and a burst collapsed to its last
// balloon.
TEST_F(MainWindowCommandsTest, WithoutATrayBalloonsGoToTheDesktopNotificationServiceAsPlainText) {
    ASSERT_EQ(frm->trayIcon, nullptr);
    PrivateBus bus;
    // The window lets go of the bus before the bus goes.
    const auto closeWindow = qScopeGuard([this] { frm.reset(); });
    ASSERT_TRUE(bus.start()) << "dbus-daemon did not start";
    QDBusConnection client = bus.connect();
    ASSERT_TRUE(client.isConnected());

    // No service on the bus: the balloon is dropped with a log line, and
    // nothing waits for it.
    static QStringList logged;
    // Static because the handler below is a lambda with no captures, the only kind that converts
    // to the function pointer qInstallMessageHandler takes.
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { logged << text; });
    frm->setNotificationBus(client);
    QElapsedTimer took;
    took.start();
    emit c.core->events().balloon("", "ann has just sign in.", BalloonIcon::Information, 10);
    // Under a second proves the send did not block waiting for a reply that never comes.
    EXPECT_LT(took.elapsed(), 1000);
    EXPECT_TRUE(waitFor([] { return logged.join("\n").contains("No desktop notification service"); }));
    // Put back before the service exists so later log lines reach the usual handler.
    qInstallMessageHandler(previous);

    NotificationService service;
    QDBusConnection serving = bus.connect();
    ASSERT_TRUE(
        serving.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serving.registerService("org.freedesktop.Notifications"));
    const QString title = "<i>bob</i> says:";
    // Markup, an ampersand and an image tag together, so both the escaping path and the unchanged
    // path can be told apart in the body.
    const QString text = "<b>Tom & Jerry</b><img src=\"/etc/passwd\">";
    struct Case {
        QStringList capabilities;
        QString body;  // as the service must be handed it
    } cases[] = {
        {{"body", "body-markup"}, "&lt;b&gt;Tom &amp; Jerry&lt;/b&gt;&lt;img src=\"/etc/passwd\"&gt;"},
        {{"body"}, text},
    };
    for (const Case& k : cases) {
        service.capabilities = k.capabilities;
        service.shown.clear();
        frm->setNotificationBus(client);
        emit c.core->events().balloon(title, text, BalloonIcon::Warning, 30);
        ASSERT_TRUE(waitFor([&] { return service.shown.size() == 1; }))
            << k.capabilities.join(",").toStdString();
        // 300 characters in, 255 out; the 10 passed becomes 10000 ms just as 30 becomes 30000 for
        // the warning.
        emit c.core->events().balloon("", QString(300, 'x'), BalloonIcon::Information, 10);
        ASSERT_TRUE(waitFor([&] { return service.shown.size() == 2; }))
            << k.capabilities.join(",").toStdString();
        const NotificationService::Shown& warning = service.shown[0];
        EXPECT_EQ(warning.app, "Kiv Client");
        EXPECT_EQ(warning.summary, title);
        EXPECT_EQ(warning.body, k.body);
        EXPECT_EQ(warning.icon, "dialog-warning");
        EXPECT_EQ(warning.timeout, 30000);
        // No title: the program's name; the text cut as a balloon's. Like
        // a tray, one balloon at a time: it replaces the one before.
        EXPECT_EQ(service.shown[1].summary, "Kiv Client");
        EXPECT_EQ(service.shown[1].body, QString(255, 'x'));
        EXPECT_EQ(service.shown[1].timeout, 10000);
        EXPECT_EQ(warning.replaces, 0u);
        EXPECT_EQ(service.shown[1].replaces, 41u);
    }
    // A burst (every contact signing in again) shows its last balloon, not 300.
    service.shown.clear();
    // Three hundred balloons in one go; the service must end up with the last one ("u299 ...") and
    // at most two shown in all.
    for (int i = 0; i < 300; ++i)
        emit c.core->events().balloon("", QString("u%1 has just sign in.").arg(i), BalloonIcon::Information,
                                      10);
    ASSERT_TRUE(
        waitFor([&] { return !service.shown.empty() && service.shown.back().body.startsWith("u299 "); }));
    EXPECT_LE(service.shown.size(), 2u);
}

TEST_F(MainWindowCommandsTest, OptionsKeepOnTopAppliesAtOnceAndAboutNamesTheVersion) {
    signIn("11111111");
    // Replaces running the options dialog modally: ticks keep-on-top and saves, so the effect is
    // seen as soon as trigger() returns.
    frm->runOptionsDialog = [](OptionsDialog& d) {
        d.show();
        d.keepOnTopBox->setChecked(true);
        d.save();
    };
    frm->signedInMenus.items.at("Options")->trigger();
    EXPECT_TRUE(frm->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Changing window flags hides a Qt widget, so this checks the window was shown again after the
    // change.
    EXPECT_TRUE(frm->isVisible());
    EXPECT_TRUE(c.core->settings().flag(settings::kKeepOnTop, "me"));
    item("About")->trigger();
    EXPECT_EQ(prompter.texts().last(), "Kiv Client\nVersion 5.03");
}

// A server of our own on loopback: accepts one client and writes `reply`
// once the client's "login" has arrived.
class ScriptedServer {
  public:
    // Port 0 lets the system pick a free loopback port, read back through port(); the reply is
    // written once, on the first data the client sends, and later data is read and dropped.
    explicit ScriptedServer(common::Bytes reply) : m_reply(std::move(reply)) {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            m_socket = m_server.nextPendingConnection();
            QObject::connect(m_socket, &QTcpSocket::readyRead, [this] {
                m_socket->readAll();
                if (m_sent) return;
                m_sent = true;
                m_socket->write(reinterpret_cast<const char*>(m_reply.data()),
                                static_cast<qint64>(m_reply.size()));
            });
        });
    }
    quint16 port() const { return m_server.serverPort(); }

  private:
    common::Bytes m_reply;
    QTcpServer m_server;
    QTcpSocket* m_socket = nullptr;
    bool m_sent = false;
};

// Joins the encoded records in order, so they reach the client as one write.
common::Bytes concat(std::initializer_list<common::Bytes> parts) {
    common::Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Returns the first visible message box among the top-level widgets, or nullptr.
QMessageBox* openBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

// Each block has its own core, window and server, whose reply packs several records into one
// write: after a failed login followed by a kick the connection is idle with no reconnect, and a
// password-change record opens its box while the chat record after it is still delivered.
TEST(RecordBoxesTest, ABoxARecordOpensHoldsNothingBack) {
    // "faillog" then "kikout" in one piece: the connection ends at once, the box stays open.
    {
        test::TestClient c;
        ASSERT_TRUE(c.core->create());
        BoxPrompter prompter;
        MainWindow frm(*c.core, prompter);
        ScriptedServer server(concat(
            {common::FailLogRecord{"invalid password"}.encode(), common::KikOutRecord{"faillog"}.encode()}));
        // Nothing stops here; the waits below spin the event loop until the scripted reply has
        // been handled.
        c.core->session().signIn("ann", "x", ServerEndpoint{"127.0.0.1", server.port(), {}});
        ASSERT_TRUE(waitFor([&] { return c.core->state().noReconnect; }));
        EXPECT_EQ(c.core->connection().state(), Connection::State::Idle);
        QMessageBox* box = openBox();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), "Invalid Username or Password.");
        box->close();
    }
    // "chgpass" then "chat": the chat is handed on while the box is open.
    {
        test::TestClient c;
        ASSERT_TRUE(c.core->create());
        BoxPrompter prompter;
        MainWindow frm(*c.core, prompter);
        common::SucLogRecord welcome;
        welcome.displayName = "ann";
        welcome.rights = "11111111";
        welcome.directoryText = test::directoryLine("ann", "1", "Sales").toStdString() + "\r\n";
        common::ChatRecord chat;
        chat.senderId = "bob";
        chat.receiverId = "ann";
        ScriptedServer server(
            concat({welcome.encode(), common::ChgPassRecord{"ann", "new1"}.encode(), chat.encode()}));
        QStringList chats;
        // Receives chat records directly from the router, so the sender id proves the chat record
        // after the password change was handed on.
        c.core->router().setReceiver(common::Command::Chat, [&](const common::RawRecord& r) {
            chats << QString::fromStdString(common::ChatRecord::decode(r.bytes)->senderId);
        });
        c.core->session().signIn("ann", "old", ServerEndpoint{"127.0.0.1", server.port(), {}});
        ASSERT_TRUE(waitFor([&] { return !chats.isEmpty(); }));
        QMessageBox* box = openBox();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), c.core->text(keys::kChgPassWD));
        // The password-change record updates the password the client keeps for itself as well as
        // opening the box.
        EXPECT_EQ(c.core->state().ownPassword, "new1");
        box->close();
    }
}

}  // namespace
}  // namespace kiv::client

#include "MainWindowCommandsTest.moc"
#include "common/TextKeys.h"
