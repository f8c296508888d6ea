// The receive windows that file offers open, offscreen: how many are open
// at once, that every offer still gets one, and their alert's sound.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <filesystem>

#include "ClientTestSupport.h"
#include "UiTestSupport.h"
#include "client/ui/ClientWindows.h"
#include "client/ui/TransferWindow.h"
#include "common/MessageRecords.h"

namespace kiv::client {
namespace {

using test::waitFor;

class ReceiveWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(c.core->create());
        test::signInWithoutServer(
            *c.core, "me",
            {test::directoryLine("me", "1", "Sales"), test::directoryLine("ann", "1", "Sales")});
        windows = std::make_unique<ClientWindows>(*c.core, prompter, nullptr);
    }
    void TearDown() override { windows.reset(); }
    // "ann" offers a file named `fileName`.
    void offer(const QString& fileName) {
        common::FileSendRecord r;
        r.senderId = r.senderName = "ann";
        r.receiverId = r.receiverName = "me";
        r.fileName = fileName.toStdString();
        r.storedName = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
        c.core->router().route(test::rawRecord(r.encode(c.core->codePage())));
    }
    // The open receive windows, oldest first.
    std::vector<TransferWindow*> receiveWindows() const {
        std::vector<TransferWindow*> out;
        for (TransferHandle* h : c.core->windows().transfers())
            if (auto* w = dynamic_cast<TransferWindow*>(h); w && w->isReceiving()) out.push_back(w);
        return out;
    }
    static int visibleTopLevelWindows() {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) n += w->isVisible() ? 1 : 0;
        return n;
    }

    test::TestClient c;
    test::RecordingPrompter prompter;
    std::unique_ptr<ClientWindows> windows;
};

TEST_F(ReceiveWindowTest, AFloodOfOffersOpensBoundedWindowsAndEveryOfferGetsOneInTurn) {
    const int bound = c.core->fileOffers().maxWindows;
    const int before = visibleTopLevelWindows();
    for (int i = 0; i < 300; ++i) offer(QString("f%1.txt").arg(i, 3, 10, QChar('0')));
    EXPECT_EQ(static_cast<int>(receiveWindows().size()), bound);
    EXPECT_EQ(visibleTopLevelWindows() - before, bound);
    EXPECT_EQ(static_cast<int>(c.core->fileOffers().waiting().size()), 300 - bound);

    // Closing a window opens the next offer's, in the order they came.
    QStringList seen;
    while (!receiveWindows().empty()) {
        ASSERT_LE(static_cast<int>(receiveWindows().size()), bound);
        TransferWindow* oldest = receiveWindows().front();
        seen << oldest->fileNameLabel->text();
        oldest->close();
    }
    ASSERT_EQ(seen.size(), 300);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(seen[i], QString("f%1.txt").arg(i, 3, 10, QChar('0')));

    // Sign-out closes the windows and the offers waiting behind them; the
    // next offer has a window again.
    for (int i = 0; i < bound + 5; ++i) offer("again.txt");
    c.core->windows().disposeAll();
    EXPECT_TRUE(c.core->fileOffers().waiting().empty());
    offer("after.txt");
    ASSERT_EQ(receiveWindows().size(), 1u);
    EXPECT_EQ(receiveWindows().front()->fileNameLabel->text(), "after.txt");
}

TEST_F(ReceiveWindowTest, TheAlertSoundsOnlyWhenMessageSoundsAreOn) {
    test::writeFile(c.home.path() + "/Sound/Sent.wav", "RIFF");
    qint64 now = 0;
    c.core->sounds().setClock([&now] { return now; });
    const QString sent = QString::fromStdString(c.home.path()) + "/Sound/Sent.wav";
    // Another window is in front, so the receive window calls.
    QWidget front;
    front.show();
    struct Case {
        bool soundOn;
        int sounds;
    } cases[] = {{true, 1}, {false, 0}};
    for (const Case& k : cases) {
        c.core->settings().setFlag(settings::kMessageSound, k.soundOn, "me");
        c.sounds->clear();
        now += 10000;
        offer("note.txt");
        ASSERT_EQ(receiveWindows().size(), 1u);
        TransferWindow* w = receiveWindows().front();
        front.activateWindow();
        ASSERT_TRUE(waitFor([&] { return front.isActiveWindow(); }));
        ASSERT_TRUE(w->isNotifying());
        w->notifyTick();
        EXPECT_EQ(c.sounds->count(sent), k.sounds) << "sound on: " << k.soundOn;
        w->close();
    }
}

}  // namespace
}  // namespace kiv::client
