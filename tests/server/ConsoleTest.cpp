// The console's flows, offscreen: Start and Stop, the log, the clients list
// with Disconnect, and the department and user administration.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <deque>

#include "common/SessionRecords.h"
#include "server/console/ConsoleObserver.h"
#include "server/console/ConsolePrompts.h"
#include "server/console/RightsTree.h"
#include "server/console/DeleteDepartmentDialog.h"
#include "server/console/DepartmentEditor.h"
#include "server/console/ConsoleWindow.h"
#include "server/console/UserEditor.h"
#include "ProtocolClient.h"
#include "TestSupport.h"
#include "Wait.h"

using namespace kiv::server;
using kiv::test::ProtocolClient;
// Lets queued events from the server's threads arrive until a condition holds.
using kiv::test::waitFor;

namespace {

// Answers questions from a script and records every message shown.
class ScriptedPrompts : public ConsolePrompts {
public:
    // Every question is recorded as "ask:" plus its text, then answered from the front of the
    // script, one answer per question. With the script empty the answer is yes, so unscripted
    // confirmations go ahead. For example, answers {false} makes the first question return false
    // and any later one true.
    bool ask(QWidget*, const QString& text) override {
        shown.push_back("ask:" + text);
        if (answers.empty()) return true;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    // Warnings, notices and failures are only recorded, each with its own prefix, so a test can
    // check the latest message with shown.back(), for example "warn:Please select user.".
    void warn(QWidget*, const QString& text) override { shown.push_back("warn:" + text); }
    void inform(QWidget*, const QString& text) override { shown.push_back("info:" + text); }
    void fail(QWidget*, const QString& text) override { shown.push_back("fail:" + text); }
    // Consumed from the front; tests replace the whole deque before the step that asks.
    std::deque<bool> answers;
    QStringList shown;
};

// Each test gets its own temporary home with a config file on free ports, a core that is
// initialized and seeded with the demo directory, and a window that shares the fixture's observer
// and scripted prompts.
class ConsoleTest : public testing::Test {
protected:
    void SetUp() override {
        // The TCP port is kept because every ProtocolClient connects to it; the FTP and UDP ports
        // only need to be free and are not used again.
        m_port = kiv::test::freeTcpPort();
        kiv::test::writeFile(m_home.file("config.ini"), "[Server Info]\ntcpServer=" + std::to_string(m_port) +
                                                            "\nftpServer=" + std::to_string(kiv::test::freeTcpPort()) +
                                                            "\nudpServer=" + std::to_string(kiv::test::freeTcpPort()) +
                                                            "\nAddresses=127.0.0.1\n");
        // The window is built last, after initialization and the demo seeding have both succeeded,
        // so it starts with the demo departments and users already in the database.
        m_core = std::make_unique<ServerCore>(m_home.path(), m_observer);
        ASSERT_TRUE(m_core->initialize().ok());
        ASSERT_TRUE(m_core->database().run("", [](ServerDatabase& db) { return db.seedDemo(); }).ok());
        m_window = std::make_unique<ConsoleWindow>(*m_core, m_observer, m_prompts);
    }
    // The window was given *m_core, so it is destroyed first, while the core it refers to still
    // exists.
    void TearDown() override {
        m_window.reset();
        m_core.reset();
    }
    // Looks the widget up by object name. A missing one is a non-fatal failure that names it, and
    // null is returned.
    template <class T>
    T* child(QObject* parent, const char* name) {
        T* c = parent->findChild<T*>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    // Each call reads fresh rows through the admin interface, so checks after an edit see the
    // saved state.
    std::vector<UserRow> users() { return m_core->admin().users().value(); }
    std::vector<DepartmentRow> departments() { return m_core->admin().departments().value(); }
    const UserRow* user(const std::vector<UserRow>& all, const std::string& log) {
        for (const auto& u : all)
            if (u.userLog == log) return &u;
        return nullptr;
    }
    // Returns 0 when no department has the name, which the tests use to mean it was deleted. With
    // duplicate names the first match wins, which is why the second "Sales" is found by id
    // instead.
    std::int64_t deptId(const std::string& name) {
        for (const auto& d : departments())
            if (d.groupName == name) return d.id;
        return 0;
    }
    // Every matching row in column 0 is made current in turn, so with duplicates the last match
    // stays selected.
    void selectGridRow(const char* grid, const QString& text) {
        auto* g = child<QTableWidget>(m_window.get(), grid);
        for (int r = 0; r < g->rowCount(); ++r)
            if (g->item(r, 0)->text() == text) g->setCurrentCell(r, 0);
    }

    kiv::test::TempDir m_home;
    ConsoleObserver m_observer;
    ScriptedPrompts m_prompts;
    std::unique_ptr<ServerCore> m_core;
    std::unique_ptr<ConsoleWindow> m_window;
    std::uint16_t m_port = 0;
};

TEST_F(ConsoleTest, StartStopStateLogAndClients) {
    auto* up = child<QPushButton>(m_window.get(), "btnServerUp");
    auto* stop = child<QPushButton>(m_window.get(), "btnServerStop");
    auto* actStart = child<QAction>(m_window.get(), "actStart");
    auto* actStop = child<QAction>(m_window.get(), "actStop");
    EXPECT_TRUE(up->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
    // Starting changes the enabled state of the buttons and the tray actions together.
    m_window->startServer();
    EXPECT_FALSE(up->isEnabled());
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_FALSE(actStart->isEnabled());
    EXPECT_TRUE(actStop->isEnabled());
    EXPECT_EQ(child<QLabel>(m_window.get(), "lbIPs")->text(), "127.0.0.1");
    // Texts from the configuration, the directory and the network are never read as markup.
    EXPECT_EQ(child<QLabel>(m_window.get(), "lbIPs")->textFormat(), Qt::PlainText);
    // Prompt boxes are built through makeBox, so their text format can be checked without showing
    // a box.
    EXPECT_EQ(MessageBoxPrompts::makeBox(nullptr, QMessageBox::Question, "<b>alice</b>", QMessageBox::Yes)->textFormat(),
              Qt::PlainText);
    EXPECT_EQ(child<QLabel>(m_window.get(), "stpServerStatus")->text(), "Server status : Running");

    // This connection never signs in, yet it is counted online, which is why the count waits for
    // "2" and drops only to "1" after alice leaves.
    ProtocolClient anon(m_port);
    ProtocolClient alice(m_port);
    ASSERT_TRUE(alice.signIn("alice", "alice1"));
    auto* clients = child<QTreeWidget>(m_window.get(), "lvClients");
    auto* count = child<QLabel>(m_window.get(), "lbOnlineNum");
    // The list is filled from events that the server's threads queue, so the test polls instead of
    // checking at once.
    ASSERT_TRUE(waitFor([&] { return count->text() == "2" && clients->findItems("alice", Qt::MatchExactly).size() == 1; }));
    EXPECT_EQ(clients->findItems("New sign in", Qt::MatchExactly).size(), 1);
    QTreeWidgetItem* row = clients->findItems("alice", Qt::MatchExactly).front();
    EXPECT_EQ(row->text(1), "Management");
    EXPECT_EQ(row->text(2), "127.0.0.1");
    // Column 4 holds the sign-in time, whose value is not fixed, so only its presence is checked.
    EXPECT_FALSE(row->text(4).isEmpty());
    EXPECT_EQ(clients->headerItem()->text(4), "Logged On");

    // Disconnect: nothing selected, a warning; then "kikout" to the selection.
    clients->setCurrentItem(nullptr);
    m_window->disconnectSelectedClient();
    EXPECT_EQ(m_prompts.shown.back(), "warn:Please select user.");
    clients->setCurrentItem(row);
    // One scripted yes confirms the disconnect question that comes next.
    m_prompts.answers = {true};
    m_window->disconnectSelectedClient();
    EXPECT_EQ(m_prompts.shown.back(), "ask:Are you sure to disconnect this user?");
    // The server's "kikout" message must reach the selected client and carry the server's reason.
    auto kik = alice.readWord("kikout");
    ASSERT_TRUE(kik);
    EXPECT_EQ(kiv::common::KikOutRecord::decode(kik->bytes)->reason, "You are disconnected by server.");
    alice.close();
    // Closing alice's socket removes her, and the connection that never signed in is still
    // counted.
    ASSERT_TRUE(waitFor([&] { return count->text() == "1"; }));

    // Stop asks first; "No" keeps serving.
    m_prompts.answers = {false};
    // The scripted no refuses the stop question, so the core keeps running.
    m_window->stopServer();
    EXPECT_TRUE(m_core->running());
    m_prompts.answers = {true};
    m_window->stopServer();
    EXPECT_FALSE(m_core->running());
    EXPECT_TRUE(up->isEnabled());
    EXPECT_FALSE(actStop->isEnabled());
    // Once the server is stopped, the address label is emptied and the online count reads zero.
    EXPECT_EQ(child<QLabel>(m_window.get(), "lbIPs")->text(), "");
    EXPECT_EQ(child<QLabel>(m_window.get(), "stpServerStatus")->text(), "Server status : Stopped");
    EXPECT_EQ(count->text(), "0");
    auto* log = child<QPlainTextEdit>(m_window.get(), "mmlog");
    // The stop line is written through the queued log, so the test polls for it; the text is
    // matched exactly as the log writes it.
    ASSERT_TRUE(waitFor([&] { return log->toPlainText().contains(" Server stoped"); }));
    const QStringList lines = log->toPlainText().split('\n');
    // The log starts with the start line, so nothing was written before Start.
    EXPECT_TRUE(lines.front().endsWith(" Server started.")) << lines.front().toStdString();
    EXPECT_TRUE(log->toPlainText().contains("  alice sign in.\n"));
    EXPECT_TRUE(log->toPlainText().contains("  alice sign out.\n"));
    // Clicking Clear must empty the log view.
    QTest::mouseClick(child<QPushButton>(m_window.get(), "btnClear"), Qt::LeftButton);
    EXPECT_EQ(log->toPlainText(), "");

    // A port that is not a number: Start fails and shows the stopped state.
    child<QLineEdit>(m_window.get(), "edtTcpPort")->setText("71x2");
    // With "71x2" in the TCP port field the start attempt fails, and the controls return to the
    // stopped state.
    m_window->startServer();
    EXPECT_FALSE(m_core->running());
    EXPECT_TRUE(up->isEnabled());
}

TEST_F(ConsoleTest, DepartmentsAddEditDeleteAndMove) {
    // Add: a new department starts with every right; the name is trimmed.
    m_window->runDialog = [&](QDialog& d) {
        // runDialog stands in for running the modal dialog: it gets the dialog and returns its
        // result code. The reference dynamic_cast throws std::bad_cast if another kind of dialog
        // arrives.
        auto& form = dynamic_cast<DepartmentEditor&>(d);
        EXPECT_EQ(form.rightsTree()->rights(), "11111111");
        form.nameEdit()->setText("  ");
        // A name of only spaces is empty once trimmed, so it is refused with the failure text.
        form.save();  // refused: empty name
        EXPECT_EQ(m_prompts.shown.back().toStdString(), std::string("fail:") + DirectoryAdmin::kDepartmentEmpty);
        form.nameEdit()->setText("  Research ");
        form.save();
        // Returning the form's own result lets the window act as it would after a real close.
        return form.result();
    };
    m_window->addDepartment();
    // Finding "Research" by exact name shows that the spaces around it were trimmed.
    const std::int64_t research = deptId("Research");
    ASSERT_NE(research, 0);

    // Edit Engineering's rights: every user of it gets them, individual rights or not.
    selectGridRow("gridehDept", "Engineering");
    m_window->runDialog = [&](QDialog& d) {
        auto& form = dynamic_cast<DepartmentEditor&>(d);
        // Rights are an eight-character string of flags, one per position; here only the last is
        // set.
        form.rightsTree()->setRights("00000001");
        form.save();
        return form.result();
    };
    m_window->editDepartment();
    // Department rights overwrite those of bob, carol and dave in Engineering, while alice in
    // Management keeps all eight.
    for (const char* log : {"bob", "carol", "dave"}) EXPECT_EQ(user(users(), log)->rights, "00000001") << log;
    EXPECT_EQ(user(users(), "alice")->rights, "11111111");

    // Delete an empty department: after the question, at once, no dialog.
    selectGridRow("gridehDept", "Research");
    // Any dialog for an empty department fails the test, which proves the deletion happens right
    // after the question.
    m_window->runDialog = [&](QDialog&) -> int {
        ADD_FAILURE() << "no dialog expected";
        return 0;
    };
    m_prompts.answers = {true};
    m_window->deleteDepartment();
    EXPECT_EQ(deptId("Research"), 0);

    // A second "Sales": moving to it must pick it by key, not by name.
    const std::int64_t sales1 = deptId("Sales");
    // Id 0 adds a new department with the same name as the existing one.
    ASSERT_TRUE(m_core->admin().saveDepartment({0, "Sales", "1"}).ok());
    std::int64_t sales2 = 0;
    for (const auto& d : departments())
        if (d.groupName == "Sales" && d.id != sales1) sales2 = d.id;
    selectGridRow("gridehDept", "Engineering");
    m_prompts.answers = {true};
    m_window->runDialog = [&](QDialog& d) {
        auto& form = dynamic_cast<DeleteDepartmentDialog&>(d);
        // Delete is the default choice, and the target list stays disabled until Move is chosen.
        EXPECT_TRUE(form.deleteButton()->isChecked());
        EXPECT_FALSE(form.departmentList()->isEnabled());
        form.moveButton()->click();
        EXPECT_TRUE(form.departmentList()->isEnabled());
        // With no department chosen, apply warns and leaves the dialog open.
        form.apply();  // nothing chosen
        EXPECT_EQ(m_prompts.shown.back(), "warn:   is not a valid department name");
        // The second "Sales" is chosen by its id stored as item data, since findText would match
        // the first one.
        form.departmentList()->setCurrentIndex(form.departmentList()->findData(QVariant::fromValue<qlonglong>(sales2)));
        form.apply();
        return form.result();
    };
    m_window->deleteDepartment();
    EXPECT_EQ(deptId("Engineering"), 0);
    for (const char* log : {"bob", "carol", "dave"}) {
        // The users' department is stored as text, so the id is compared as a string.
        EXPECT_EQ(user(users(), log)->deptId, std::to_string(sales2)) << log;
        EXPECT_EQ(user(users(), log)->rights, "00000001") << log;  // moved users keep their rights
    }

    // "Delete" removes the department and its users.
    selectGridRow("gridehDept", "Management");
    m_prompts.answers = {true};
    m_window->runDialog = [&](QDialog& d) {
        auto& form = dynamic_cast<DeleteDepartmentDialog&>(d);
        // With the default Delete choice, apply removes the department together with its users.
        form.apply();
        return form.result();
    };
    m_window->deleteDepartment();
    EXPECT_EQ(deptId("Management"), 0);
    // alice belonged to Management, so she is gone with it.
    EXPECT_EQ(user(users(), "alice"), nullptr);
}

TEST_F(ConsoleTest, UserEditorChecksAndSaves) {
    struct Refusal {
        std::string userLog, password, confirmation;
        QString shown;
    };
    // Each case must be refused with exactly the message given, and nothing may be saved.
    const Refusal refusals[] = {
        {"", "a", "a", QString("warn:") + DirectoryAdmin::kNameEmpty},
        {"\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xBD\xA0", "a", "a",
         QString("warn:") + DirectoryAdmin::kNameTooLong},  // 7 characters, 21 bytes
        {"tab\there", "a", "a", QString("warn:") + DirectoryAdmin::kNameCharacters},
        {"ALICE", "a", "a", QString("warn:") + DirectoryAdmin::kNameTaken},
        {"zed", "abc", "abd", "info:Password does not match. Please check."},
        {"zed", "12345678", "12345678", QString("warn:") + DirectoryAdmin::kPasswordTooLong},
    };
    // A fresh editor on an empty row each time, so no earlier text carries over.
    for (const Refusal& r : refusals) {
        UserEditor form(m_core->admin(), m_prompts, m_core->texts(), UserRow{});
        child<QLineEdit>(&form, "edtUserLog")->setText(QString::fromStdString(r.userLog));
        child<QLineEdit>(&form, "edtPassword")->setText(QString::fromStdString(r.password));
        child<QLineEdit>(&form, "edtPassword2")->setText(QString::fromStdString(r.confirmation));
        form.checkAndSave();
        EXPECT_EQ(m_prompts.shown.back(), r.shown) << r.userLog;
        EXPECT_NE(form.result(), QDialog::Accepted);
    }
    // "zed" appears in several refused cases, and none of them may have created the user.
    EXPECT_EQ(user(users(), "zed"), nullptr);

    // Add through the console: the department's rights come with the choice.
    m_window->runDialog = [&](QDialog& d) {
        auto& form = dynamic_cast<UserEditor&>(d);
        // A login with an apostrophe must be saved and found unchanged.
        child<QLineEdit>(&form, "edtUserLog")->setText("O'Hara");
        child<QLineEdit>(&form, "edtFirstName")->setText("Scarlett");
        child<QLineEdit>(&form, "edtPassword")->setText("tara");
        child<QLineEdit>(&form, "edtPassword2")->setText("tara");
        auto* dept = child<QComboBox>(&form, "cbbDept");
        const int sales = dept->findText("Sales");
        dept->setCurrentIndex(sales);
        // Calling departmentChosen copies the chosen department's rights into the tree, which for
        // Sales are 11001100.
        form.departmentChosen(sales);
        EXPECT_EQ(form.rightsTree()->rights(), "11001100");
        child<QComboBox>(&form, "cbbGender")->setCurrentText("Female");
        child<QCheckBox>(&form, "cbDisable")->setChecked(true);
        form.checkAndSave();
        return form.result();
    };
    m_window->addUser();
    // Kept in a variable because added points into it.
    const auto all = users();
    const UserRow* added = user(all, "O'Hara");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->passWd, "tara");
    EXPECT_EQ(added->deptName, "Sales");
    EXPECT_EQ(added->rights, "11001100");
    EXPECT_EQ(added->gender, "Female");
    EXPECT_TRUE(added->disabled);
    // Disabled: left out of the directory text.
    const auto dir = m_core->database().run("", [](ServerDatabase& db) { return db.directoryText(); });
    EXPECT_EQ(dir.value().find("O'Hara"), std::string::npos);

    // Edit without touching the password keeps it.
    selectGridRow("gridehUser", "O'Hara");
    // Only the job title changes; the password fields stay untouched and empty.
    m_window->runDialog = [&](QDialog& d) {
        auto& form = dynamic_cast<UserEditor&>(d);
        child<QLineEdit>(&form, "edtJobTitle")->setText("Owner");
        form.checkAndSave();
        return form.result();
    };
    m_window->editUser();
    // Leaving the password fields empty keeps the stored password.
    EXPECT_EQ(user(users(), "O'Hara")->passWd, "tara");
    EXPECT_EQ(user(users(), "O'Hara")->jobTitle, "Owner");

    // A database error while saving: its message is shown, the row stays.
    {
        // A second connection to the same SQLite file adds a trigger that aborts every update of
        // T_USER with a known message.
        QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "console-test-raw");
        raw.setDatabaseName(QString::fromStdString(m_home.file("kivserver.db")));
        ASSERT_TRUE(raw.open());
        QSqlQuery q(raw);
        ASSERT_TRUE(q.exec("CREATE TRIGGER refuse BEFORE UPDATE ON T_USER BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
    }
    // Removed only after the scope ends, when raw and q no longer exist, because Qt warns when a
    // connection that is still in use is removed.
    QSqlDatabase::removeDatabase("console-test-raw");
    m_window->runDialog = [&](QDialog& d) {
        auto& form = dynamic_cast<UserEditor&>(d);
        child<QLineEdit>(&form, "edtJobTitle")->setText("Changed");
        form.checkAndSave();
        // The database error reaches the user as a failure prompt that contains the trigger's
        // message.
        EXPECT_TRUE(m_prompts.shown.back().startsWith("fail:")) << m_prompts.shown.back().toStdString();
        EXPECT_TRUE(m_prompts.shown.back().contains("refused by test"));
        return form.result();
    };
    m_window->editUser();
    // The refused update left the earlier job title in place.
    EXPECT_EQ(user(users(), "O'Hara")->jobTitle, "Owner");

    // Delete after the question.
    m_prompts.answers = {true};
    selectGridRow("gridehUser", "henry");
    m_window->deleteUser();
    EXPECT_EQ(user(users(), "henry"), nullptr);
}

// Pictures of every tab and form, for looking at (run under Xvfb with
// KIV_SCREENSHOT_DIR set; without it the test only renders them).
TEST_F(ConsoleTest, RendersEveryTabAndForm) {
    // With the variable empty the widgets are still grabbed, and only the saving is skipped.
    const QString dir = qEnvironmentVariable("KIV_SCREENSHOT_DIR");
    m_window->startServer();
    ProtocolClient alice(m_port);
    ASSERT_TRUE(alice.signIn("alice", "alice1")) << alice.signInError();
    ProtocolClient anon(m_port);
    ASSERT_TRUE(anon.connected()) << anon.connectError();
    auto* online = child<QLabel>(m_window.get(), "lbOnlineNum");
    // The count includes the open connection that has not signed in.
    ASSERT_TRUE(waitFor([&] { return online->text() == "2"; }))
        << "the console should count alice and the connection that has not signed in; it shows "
        << online->text().toStdString();
    m_window->show();
    // Every grab must produce a picture; a file is written only when a directory was given.
    auto save = [&](QWidget* w, const QString& name) {
        const QPixmap p = w->grab();
        EXPECT_FALSE(p.isNull()) << name.toStdString();
        if (!dir.isEmpty()) p.save(dir + "/" + name + ".png");
    };
    auto* pages = child<QTabWidget>(m_window.get(), "pcMain");
    auto* inner = child<QTabWidget>(m_window.get(), "pcServer");
    // File names in the order of pcMain's first four tabs.
    const char* names[] = {"server", "active-users", "department", "users"};
    for (int i = 0; i < 4; ++i) {
        pages->setCurrentIndex(i);
        // Processing events lets the tab switch take effect before the grab.
        QCoreApplication::processEvents();
        save(m_window.get(), QString("console-") + names[i]);
    }
    pages->setCurrentIndex(0);
    // Tab 1 of the inner server tabs shows the service log.
    inner->setCurrentIndex(1);
    QCoreApplication::processEvents();
    save(m_window.get(), "console-service-logs");
    DepartmentEditor group(m_core->admin(), m_prompts, m_core->texts(), departments().front());
    group.show();
    save(&group, "form-department");
    DeleteDepartmentDialog del(m_core->admin(), m_prompts, m_core->texts(), departments().front().id);
    del.show();
    save(&del, "form-delete-department");
    UserEditor form(m_core->admin(), m_prompts, m_core->texts(), users().front());
    form.show();
    // The editor's only tab widget is found without a name; the loop grabs its first three tabs, 0
    // to 2.
    auto* tabs = form.findChild<QTabWidget*>();
    for (int i = 0; i < 3; ++i) {
        tabs->setCurrentIndex(i);
        QCoreApplication::processEvents();
        save(&form, QString("form-user-%1").arg(i));
    }
}

}  // namespace

#ifndef KIV_TEST_TRAY
// A client's own password or details change shows on the Users page at once.
TEST_F(ConsoleTest, UsersPageFollowsClientChanges) {
    m_window->startServer();
    ProtocolClient bob(m_port);
    ASSERT_TRUE(bob.signIn("bob", "bob1"));
    auto* grid = child<QTableWidget>(m_window.get(), "gridehUser");
    auto firstNameOf = [&](const QString& log) {
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->item(r, 0)->text() == log) return grid->item(r, 1)->text();
        return QString();
    };
    // bob sends his own change of details; the server answers with "chginfo".
    kiv::common::ChgInfoRecord info;
    info.userId = "bob";
    info.firstName = "Robert";
    info.birthday = "12/25/1990";
    ASSERT_TRUE(bob.send(info.encode()));
    ASSERT_TRUE(bob.readWord("chginfo"));
    // The Users grid must show the new first name without any refresh from the test.
    EXPECT_TRUE(waitFor([&] { return firstNameOf("bob") == "Robert"; })) << firstNameOf("bob").toStdString();
    m_window->stopServer(false);
}
#else
// With a system tray, minimising hides the console to it; the tray brings it
// back. (Runs under Xvfb with a tray: scripts/with-tray.sh.)
TEST_F(ConsoleTest, MinimisingHidesToTheTray) {
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    m_window->show();
    ASSERT_TRUE(waitFor([&] { return m_window->isVisible(); }));
    // Minimising must hide the window when a tray is present.
    m_window->showMinimized();
    EXPECT_TRUE(waitFor([&] { return !m_window->isVisible(); }));
    // "Show/Hide" from the tray menu shows it again, no longer minimised.
    auto* tray = m_window->findChild<QSystemTrayIcon*>();
    ASSERT_NE(tray, nullptr);
    ASSERT_NE(tray->contextMenu(), nullptr);
    // The first action of the tray menu is Show/Hide.
    tray->contextMenu()->actions().at(0)->trigger();
    EXPECT_TRUE(waitFor([&] { return m_window->isVisible() && !m_window->isMinimized(); }));
}
#endif

int main(int argc, char** argv) {
    // Offscreen rendering is the default so the tests need no display, while a platform set from
    // outside, such as under Xvfb, is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application object must exist before any widget is made, and it is created before
    // googletest parses the arguments.
    QApplication app(argc, argv);
#ifdef KIV_TEST_TRAY
    // The tray program may still be starting.
    waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5000);  // the tray test asserts it
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
