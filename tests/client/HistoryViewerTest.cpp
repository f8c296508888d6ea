// The message history viewer on a local database of its own.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTextBlock>
#include <QTextEdit>

#include "ClientTestSupport.h"
#include "UiTestSupport.h"
#include "client/ui/ClientWindows.h"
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
    viewer->preselect("nobody");  // not in the list: the filter stays
    EXPECT_EQ(viewer->model->rowCount(), 2);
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

TEST_F(HistoryViewerTest, OneViewerAtMostThatKeepsItsFilterWhileOpen) {
    test::signInWithoutServer(*c.core, "me", {test::directoryLine("me", "1", "Sales")});
    ClientWindows windows(*c.core, prompter, nullptr);
    windows.showHistory("bob");
    HistoryViewer* first = windows.historyViewer();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->userFilter->currentText(), "bob");
    windows.showHistory("");  // open: comes to the front as it is
    EXPECT_EQ(windows.historyViewer(), first);
    EXPECT_EQ(first->userFilter->currentText(), "bob");
    first->close();
    ASSERT_TRUE(test::waitFor([&] { return windows.historyViewer() == nullptr; }));
    windows.showHistory("");
    ASSERT_TRUE(windows.historyViewer());
    EXPECT_EQ(windows.historyViewer()->userFilter->currentIndex(), 0);
    windows.historyViewer()->close();
}

}  // namespace
}  // namespace kiv::client
