// The message history viewer on a local database of its own.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTableView>
#include <QTextBlock>
#include <QTextEdit>

#include "ClientTestSupport.h"
#include "UiTestSupport.h"
#include "client/ui/ClientWindows.h"
#include "client/ui/DetailsDialog.h"
#include "client/ui/HistoryViewer.h"

namespace kiv::client {
namespace {

class HistoryViewerTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(c.core->create());
        const QDate day(2026, 12, 1);
        const std::string secret = c.core->cipher().encrypt("secret plan", c.core->codePage());
        const HistoryRow rows[] = {
            {"me", "Me", "ann", "Ann", "hi /p01 ann /p60", "me", QDateTime(day, QTime(10, 0)), false},
            {"ann", "Ann", "me", "Me", "it's late", "me", QDateTime(day, QTime(10, 1)), true},
            {"bob", "Bob", "me", "Me", "bob's plan", "me", QDateTime(day, QTime(9, 0)), false},
            {"me", "Me", "bob", " ", QString::fromStdString(secret), "me", QDateTime(day, QTime(11, 0)),
             false},
            {"carl", "Carl", "someone", "S", "not mine", "someone", QDateTime(day, QTime(8, 0)), false},
        };
        for (const HistoryRow& r : rows) ASSERT_TRUE(c.core->history().append(r).ok());
        viewer = std::make_unique<HistoryViewer>(c.core->history(), c.core->cipher(), c.core->codePage(),
                                                 c.core->texts(), "me", prompter);
    }
    QStringList column(int col) {
        QStringList out;
        for (int r = 0; r < viewer->model->rowCount(); ++r)
            out << viewer->model->index(r, col).data().toString();
        return out;
    }
    test::TestClient c;
    test::RecordingPrompter prompter;
    std::unique_ptr<HistoryViewer> viewer;
};

TEST_F(HistoryViewerTest, ListsTheUsersRowsBySendTimeWithTheirMarks) {
    QStringList users;
    for (int i = 0; i < viewer->userFilter->count(); ++i) users << viewer->userFilter->itemText(i);
    users.sort();
    EXPECT_EQ(users, (QStringList{"(All Users)", "ann", "bob"}));
    viewer->preselect("");
    EXPECT_EQ(column(0), (QStringList{"bob", ">>me", "ann(offline)", ">>me"}));
    EXPECT_EQ(column(2), (QStringList{"bob's plan", "hi /p01 ann /p60", "it's late", "secret plan"}));
    EXPECT_EQ(viewer->model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Date/Time");

    viewer->preselect("ann");
    EXPECT_EQ(column(0), (QStringList{">>me", "ann(offline)"}));
    // The current row: "TO" and the addressee; emoticons up to 59 drawn, "/p60" kept as text.
    EXPECT_EQ(viewer->fromOrTo->text(), "TO");
    EXPECT_EQ(viewer->userEdit->text(), "ann");
    EXPECT_TRUE(viewer->messageView->toPlainText().contains("/p60"));
    EXPECT_TRUE(viewer->messageView->toHtml().contains("kiv-emoticon:01"));
    viewer->preselect("nobody");  // no rows with him: none shown
    EXPECT_EQ(viewer->model->rowCount(), 0);
}

TEST_F(HistoryViewerTest, FindGoesOnFromTheCurrentRowAndSaysWhenNothingIsLeft) {
    viewer->preselect("");
    viewer->findEdit->setText("plan");
    // The current row (the first) holds the text: the search goes on from the next one.
    viewer->findNext();
    EXPECT_EQ(viewer->currentRow(), 3);  // found in the decrypted text
    EXPECT_TRUE(prompter.boxes.empty());
    viewer->findNext();
    EXPECT_EQ(prompter.texts(), QStringList{"No more results"});
    EXPECT_EQ(viewer->currentRow(), 0);
    viewer->findEdit->setText("late");
    viewer->findNext();  // the current row lacks it: from the first row
    EXPECT_EQ(viewer->currentRow(), 2);
    viewer->findEdit->clear();
    viewer->findNext();
    EXPECT_EQ(prompter.texts().size(), 2);
}

TEST_F(HistoryViewerTest, ClearAndDeleteAskFirst) {
    viewer->preselect("bob");
    prompter.answer = false;
    viewer->clearShown();
    viewer->deleteCurrent();
    EXPECT_EQ(prompter.questions,
              (QStringList{"Clear all messages from/to the selected user?", "Delete record(s)?"}));
    EXPECT_EQ(viewer->model->rowCount(), 2);
    prompter.answer = true;
    viewer->deleteCurrent();
    EXPECT_EQ(column(2), QStringList{"secret plan"});
    viewer->clearShown();
    EXPECT_EQ(viewer->model->rowCount(), 0);
    viewer->preselect("");
    EXPECT_EQ(viewer->model->rowCount(), 2);  // ann's rows stay, and the other user's are never shown
    EXPECT_EQ(c.core->history().count("someone", ""), 1);
}

TEST_F(HistoryViewerTest, OneViewerAtMostFilteredAsEachMenuAsks) {
    test::signInWithoutServer(*c.core, "me", {test::directoryLine("me", "1", "Sales")});
    ClientWindows windows(*c.core, prompter, nullptr);
    windows.showHistory("bob");  // the user menu: that user's rows
    HistoryViewer* first = windows.historyViewer();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->userFilter->currentText(), "bob");
    EXPECT_EQ(column(0).size(), 0);  // the fixture's viewer is not this one
    windows.showHistory("");         // Tools menu on the open viewer: every row
    EXPECT_EQ(windows.historyViewer(), first);
    EXPECT_EQ(first->userFilter->currentIndex(), 0);
    EXPECT_EQ(first->model->rowCount(), 4);
    windows.showHistory("ann");
    EXPECT_EQ(first->userFilter->currentText(), "ann");
    EXPECT_EQ(first->model->rowCount(), 2);
    windows.showHistory("dave");  // nothing with dave: no rows, not every row
    EXPECT_EQ(first->model->rowCount(), 0);
    // A correspondent since the viewer opened can be chosen.
    ASSERT_TRUE(c.core->history()
                    .append({"dave", "Dave", "me", "Me", "new", "me",
                             QDateTime(QDate(2026, 12, 2), QTime(9, 0)), false})
                    .ok());
    windows.showHistory("dave");
    EXPECT_EQ(first->model->rowCount(), 1);
    first->close();
    ASSERT_TRUE(test::waitFor([&] { return windows.historyViewer() == nullptr; }));
}

// On a shared computer the next user never sees, searches or clears the
// previous user's rows: sign-out closes the viewer and a details dialog, and
// a viewer is only ever its own user's.
TEST_F(HistoryViewerTest, SignOutClosesTheWindowsThatShowTheUsersData) {
    test::signInWithoutServer(
        *c.core, "me", {test::directoryLine("me", "1", "Sales"), test::directoryLine("bob", "1", "Sales")});
    ClientWindows windows(*c.core, prompter, nullptr);
    bool detailsOpenAtSignOut = false;
    int detailsResult = -1;
    windows.runDetailsDialog = [&](DetailsDialog& d) {
        d.open();
        detailsOpenAtSignOut = d.isVisible();
        c.core->session().stopConnection();  // what sign-out does
        c.core->windows().disposeAll();
        detailsResult = d.result();
    };
    windows.showHistory("");
    QPointer<HistoryViewer> viewer = windows.historyViewer();
    ASSERT_TRUE(viewer);
    windows.showUserDetails("bob");
    EXPECT_TRUE(detailsOpenAtSignOut);
    EXPECT_EQ(detailsResult, QDialog::Rejected);
    EXPECT_EQ(windows.historyViewer(), nullptr);
    ASSERT_TRUE(test::waitFor([&] { return viewer.isNull(); }));

    // Another user on the same computer: his own rows only (none).
    test::signInWithoutServer(*c.core, "carl", {test::directoryLine("carl", "1", "Sales")});
    windows.showHistory("");
    ASSERT_TRUE(windows.historyViewer());
    EXPECT_EQ(windows.historyViewer()->ownId(), "carl");
    EXPECT_EQ(windows.historyViewer()->model->rowCount(), 0);
    windows.historyViewer()->close();
}

}  // namespace
}  // namespace kiv::client
