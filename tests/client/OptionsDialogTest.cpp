// The options dialog, offscreen, on a real settings store in a temp home.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTabWidget>
#include <QToolButton>
#include <map>
#include <memory>
#include <string>

#include "ClientTestSupport.h"
#include "UiTestSupport.h"
#include "client/ui/OptionsDialog.h"
#include "client/ui/Prompter.h"

namespace kiv::client {
namespace {

using Rows = std::map<std::string, std::string>;

// A sign-in name with a quote, as users have them.
const QString kUser = "o'neil";

// Each check box with its key.
const struct {
    // This is a pointer to member, so one loop can reach each box of any dialog through
    // `d.get()->*box` and pair it with its T_INI key.
    QCheckBox* OptionsDialog::*box;
    const char* key;
} kBoxKeys[] = {
    {&OptionsDialog::rememberPasswordBox, "REMPASSWD"},
    {&OptionsDialog::autoSignInBox, "AUTOLOG"},
    {&OptionsDialog::notifySignInBox, "NOTILOGIN"},
    {&OptionsDialog::notifySignOutBox, "NOTILOGOUT"},
    {&OptionsDialog::popUpMessagesBox, "POPMSG"},
    {&OptionsDialog::enterSendsBox, "ENTERSEND"},
    {&OptionsDialog::notifyMessagesBox, "NOTIFYMSG"},
    {&OptionsDialog::messageSoundBox, "MSGSOUND"},
    {&OptionsDialog::autoReceiveFilesBox, "AUTORECFILE"},
    {&OptionsDialog::autoCloseTransfersBox, "AUTOCLOSEFILE"},
    {&OptionsDialog::openFolderAfterTransferBox, "AUTOOPENDIC"},
    {&OptionsDialog::keepOnTopBox, "TOPWIN"},
    {&OptionsDialog::idleBox, "CHGSTATUS"},
    {&OptionsDialog::startHiddenBox, "MINRUN"},
};

// Remembers the boxes instead of showing them.
class OptionsDialogTest : public testing::Test {
  protected:
    // Each test starts from a freshly created client core, so the settings store and program
    // folder begin empty.
    void SetUp() override { ASSERT_TRUE(c.core->create()); }

    // The recording prompter is attached before the caller shows the dialog. Boxes raised while
    // showing or saving are then recorded instead of displayed.
    std::unique_ptr<OptionsDialog> dialog(const QString& user = kUser) {
        auto d = std::make_unique<OptionsDialog>(c.core->settings(), c.core->texts(), user,
                                                 c.core->programFolder());
        d->prompter = &prompter;
        return d;
    }
    // Every stored row of `user`, by key, as stored (no defaults filled in).
    Rows rows(const QString& user = kUser) {
        // Reads T_INI directly rather than through ClientSettings, so keys the dialog never wrote
        // stay absent from the map.
        QSqlQuery q(c.core->database().db());
        q.prepare("SELECT NAME, CONTENT FROM T_INI WHERE USERID = ?");
        q.addBindValue(user);
        EXPECT_TRUE(q.exec());
        Rows r;
        while (q.next()) r[q.value(0).toString().toStdString()] = q.value(1).toString().toStdString();
        return r;
    }
    QString home() const { return c.core->programFolder(); }
    // The folder name is appended straight onto programFolder(), with no separator added here.
    QString defaultFolder() const { return home() + "Incoming Files"; }
    ClientSettings& settings() { return c.core->settings(); }

    test::TestClient c;
    test::RecordingPrompter prompter;
};

// Merely showing the dialog, with no save, must write a row for each box key plus LEAVEMIN and
// RevDic, and must create the default folder on disk.
TEST_F(OptionsDialogTest, FirstShowingCreatesEveryKeyWithItsDefaultAndTheFolder) {
    ASSERT_FALSE(QFileInfo::exists(defaultFolder()));
    auto d = dialog();
    d->show();
    const Rows defaults = {
        {"REMPASSWD", "0"},   {"AUTOLOG", "0"},
        {"NOTILOGIN", "1"},   {"NOTILOGOUT", "1"},
        {"POPMSG", "1"},      {"ENTERSEND", "1"},
        {"NOTIFYMSG", "1"},   {"MSGSOUND", "1"},
        {"AUTORECFILE", "0"}, {"AUTOCLOSEFILE", "0"},
        {"AUTOOPENDIC", "0"}, {"TOPWIN", "0"},
        {"CHGSTATUS", "1"},   {"LEAVEMIN", "5"},
        {"MINRUN", "0"},      {"RevDic", defaultFolder().toStdString()},
    };
    EXPECT_EQ(rows(), defaults);
    // USERID is matched exactly, so the same name in different letter case has no rows.
    EXPECT_TRUE(rows("O'Neil").empty());  // per user, letter case counts
    EXPECT_TRUE(QFileInfo(defaultFolder()).isDir());
    // Each box's checked state follows its stored value: "1" means checked and "0" unchecked.
    for (const auto& [box, key] : kBoxKeys)
        EXPECT_EQ((d.get()->*box)->isChecked(), defaults.at(key) == "1") << key;
    EXPECT_EQ(d->receiveFolderEdit->text(), defaultFolder());
    EXPECT_EQ(d->idleMinutes->value(), 5);
    // The minutes field is enabled because CHGSTATUS, the idle box's key, defaults to "1".
    EXPECT_TRUE(d->idleMinutes->isEnabled());

    EXPECT_EQ(d->windowTitle(), "Options");
    EXPECT_TRUE(d->windowFlags() & Qt::WindowStaysOnTopHint);
    QStringList tabs;
    for (int i = 0; i < d->tabs->count(); ++i) tabs << d->tabs->tabText(i);
    EXPECT_EQ(tabs, (QStringList{"General", "Message", "File Transfer", "Other"}));
    EXPECT_EQ(d->saveButton->text(), "&Save");
    EXPECT_EQ(d->cancelButton->text(), "&Cancel");
}

// Whatever RevDic held before showing, afterwards the edit, the disk and the stored row agree on
// one folder that exists.
TEST_F(OptionsDialogTest, TheShownFolderAlwaysExists) {
    ASSERT_TRUE(QDir().mkpath(home() + "kept"));
    struct Case {
        const char* stored;  // nullptr: no row yet
        QString shown;
    } cases[] = {
        {nullptr, defaultFolder()},
        {"  ", defaultFolder()},
        {"kept", home() + "kept"},                  // an existing folder stays as it is
        {"gone/deep/er", home() + "gone/deep/er"},  // a deleted one is made again, with its parents
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.stored ? k.stored : "(none)");
        // Each case gets its own user ("o'neil0", "o'neil1", …), so a row written in one case
        // cannot satisfy the next.
        const QString user = kUser + QString::number(n++);
        if (k.stored) {
            const QString stored(k.stored);
            // Blank values are stored exactly as given, to test that a whitespace-only folder
            // counts as none. Any other value is made into a path under home().
            settings().write(user, "RevDic", stored.trimmed().isEmpty() ? stored : home() + stored);
        }
        auto d = dialog(user);
        d->show();
        EXPECT_EQ(d->receiveFolderEdit->text(), k.shown);
        EXPECT_TRUE(QFileInfo(k.shown).isDir());
        // The shown folder is written back, so even the case with no stored row ends with a RevDic
        // row.
        EXPECT_EQ(rows(user).at("RevDic"), k.shown.toStdString());
    }
}

// Saving a folder that does not exist neither creates it nor keeps its path: RevDic is stored
// empty. The next showing then falls back to the default.
TEST_F(OptionsDialogTest, AFolderThatDoesNotExistIsSavedEmptyAndTheDefaultComesBack) {
    const QString typed = home() + "nowhere/x";
    {
        auto d = dialog();
        d->show();
        d->receiveFolderEdit->setText(typed);
        d->saveButton->click();
        EXPECT_EQ(d->result(), QDialog::Accepted);
    }
    EXPECT_EQ(rows().at("RevDic"), "");
    EXPECT_FALSE(QFileInfo::exists(typed));
    // The default folder made by the first showing is removed, so the second showing must create
    // it again.
    ASSERT_TRUE(QDir(defaultFolder()).removeRecursively());

    auto d = dialog();
    d->show();
    EXPECT_EQ(d->receiveFolderEdit->text(), defaultFolder());
    EXPECT_TRUE(QFileInfo(defaultFolder()).isDir());
    EXPECT_EQ(rows().at("RevDic"), defaultFolder().toStdString());
}

// Cancel must leave the rows exactly as show() wrote them and emit no keepOnTopChosen, even after
// every control was changed.
TEST_F(OptionsDialogTest, CancelWritesNothing) {
    ASSERT_TRUE(QDir().mkpath(home() + "other"));
    auto d = dialog();
    QSignalSpy keepOnTop(d.get(), &OptionsDialog::keepOnTopChosen);
    d->show();
    const Rows shown = rows();
    // toggle() flips each box from its shown state, so every option differs from what was stored.
    for (const auto& [box, key] : kBoxKeys) (d.get()->*box)->toggle();
    d->idleMinutes->setValue(42);
    d->receiveFolderEdit->setText(home() + "other");
    d->cancelButton->click();
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(rows(), shown);
    EXPECT_EQ(keepOnTop.count(), 0);
}

// Both cases save for the same user, in order. The second case's expectations rely on what the
// first one stored.
TEST_F(OptionsDialogTest, SaveWritesEveryOption) {
    ASSERT_TRUE(QDir().mkpath(home() + "elsewhere"));
    const std::string elsewhere = (home() + "elsewhere").toStdString();
    struct Case {
        bool on;
        int minutes;
        const char* folder;  // nullptr: as shown
        std::string leaveMin, revDic;
    } cases[] = {
        {true, 42, "elsewhere", "42", elsewhere},
        // "Set N/A status after" off: the minutes are not written.
        {false, 7, nullptr, "42", elsewhere},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.on);
        auto d = dialog();
        QSignalSpy keepOnTop(d.get(), &OptionsDialog::keepOnTopChosen);
        d->show();
        for (const auto& [box, key] : kBoxKeys) (d.get()->*box)->setChecked(k.on);
        // idleBox is among kBoxKeys, so setting every box also switches the minutes field on or
        // off.
        EXPECT_EQ(d->idleMinutes->isEnabled(), k.on);
        d->idleMinutes->setValue(k.minutes);
        if (k.folder) d->receiveFolderEdit->setText(home() + k.folder);
        d->saveButton->click();

        EXPECT_EQ(d->result(), QDialog::Accepted);
        EXPECT_FALSE(d->isVisible());
        // Each save emits keepOnTopChosen exactly once, carrying keepOnTopBox's state.
        ASSERT_EQ(keepOnTop.count(), 1);
        EXPECT_EQ(keepOnTop.at(0).at(0).toBool(), k.on);
        const Rows stored = rows();
        for (const auto& [box, key] : kBoxKeys) EXPECT_EQ(stored.at(key), k.on ? "1" : "0") << key;
        // With the idle box off, the 7 minutes are not written and LEAVEMIN keeps "42" from the
        // first case. The folder is left as shown, which is "elsewhere" from the first save.
        EXPECT_EQ(stored.at("LEAVEMIN"), k.leaveMin);
        EXPECT_EQ(stored.at("RevDic"), k.revDic);
    }
    EXPECT_TRUE(prompter.boxes.empty());
}

// Stored minutes are trimmed and read as a number. Text that is not a number, or is empty, gives
// 5, and values are clamped to 1..999: "0" shows 1 and "5000" shows 999.
TEST_F(OptionsDialogTest, MinutesAreReadAsANumberInRange) {
    struct Case {
        const char* stored;
        int shown;
    } cases[] = {{"12", 12}, {" 7 ", 7}, {"abc", 5}, {"", 5}, {"0", 1}, {"5000", 999}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.stored);
        settings().write(kUser, "LEAVEMIN", k.stored);
        // CHGSTATUS "0" unchecks the idle box, so the minutes field starts disabled and checking
        // the box must enable it.
        settings().write(kUser, "CHGSTATUS", "0");
        auto d = dialog();
        d->show();
        EXPECT_EQ(d->idleMinutes->value(), k.shown);
        EXPECT_FALSE(d->idleMinutes->isEnabled());
        d->idleBox->setChecked(true);
        EXPECT_TRUE(d->idleMinutes->isEnabled());
    }
}

TEST_F(OptionsDialogTest, TheFolderButtonAsksFromTheShownFolder) {
    auto d = dialog();
    QStringList asked;
    QString answer = "/srv/files";
    // chooseFolder stands in for the folder dialog. It must receive this dialog as parent and the
    // edit's current text as the starting folder.
    d->chooseFolder = [&](QWidget* parent, const QString& current) {
        EXPECT_EQ(parent, d.get());
        asked << current;
        return answer;
    };
    d->show();
    d->receiveFolderButton->click();
    EXPECT_EQ(d->receiveFolderEdit->text(), "/srv/files");
    // An empty answer means cancelled, and the edit must keep its previous text.
    answer.clear();  // the folder dialog was cancelled
    d->receiveFolderButton->click();
    EXPECT_EQ(d->receiveFolderEdit->text(), "/srv/files");
    EXPECT_EQ(asked, (QStringList{defaultFolder(), "/srv/files"}));
}

// Dropping T_INI after show() makes the save fail. The result must be one Error box starting "Fail
// to update.", a dialog that stays open and unaccepted, and no keepOnTopChosen.
TEST_F(OptionsDialogTest, AFailingStoreIsShownAndNothingIsReportedAsSaved) {
    auto d = dialog();
    QSignalSpy keepOnTop(d.get(), &OptionsDialog::keepOnTopChosen);
    d->show();
    ASSERT_TRUE(QSqlQuery(c.core->database().db()).exec("DROP TABLE T_INI"));
    d->saveButton->click();
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].first, MessageKind::Error);
    EXPECT_TRUE(prompter.boxes[0].second.startsWith("Fail to update.\n"))
        << prompter.boxes[0].second.toStdString();
    EXPECT_TRUE(d->isVisible());
    EXPECT_NE(d->result(), QDialog::Accepted);
    EXPECT_EQ(keepOnTop.count(), 0);

    // Showing with the store failing: the box, then the dialog closes.
    prompter.boxes.clear();
    // Showing a new dialog while the table is gone fails during show(). The dialog reports the
    // error once, then closes itself later, hence the wait, with the result Rejected.
    auto again = dialog();
    again->show();
    EXPECT_TRUE(test::waitFor([&] { return !again->isVisible(); }));
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].first, MessageKind::Error);
    EXPECT_EQ(again->result(), QDialog::Rejected);
}

}  // namespace
}  // namespace kiv::client
