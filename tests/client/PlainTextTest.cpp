// Names and texts that came from the network or the directory are shown as
// they are: markup in a display name, a file name or a reason is never
// rendered (an <img> with a local path would make Qt read that file).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>

#include "ClientTestSupport.h"
#include "UiTestSupport.h"
#include "client/ui/ChatWindow.h"
#include "client/ui/ClientWindows.h"
#include "client/ui/MainWindow.h"
#include "client/ui/Prompter.h"
#include "client/ui/TransferWindow.h"

namespace kiv::client {
namespace {

const QStringList kHostile = {"<b>Ann</b>", "<h1>big</h1>", "<img src=\"/etc/hostname\">",
                              "<a href=\"x\">link</a>", "x &amp; y"};

// The labels under `root` whose text holds `text`; each must show it as plain text.
void expectShownLiterally(QWidget* root, const QString& text, const char* place) {
    SCOPED_TRACE(std::string(place) + ": " + text.toStdString());
    int showing = 0;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->text().contains(text)) continue;
        ++showing;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
    EXPECT_GE(showing, 1);
}

TEST(PlainTextTest, NetworkTextsAreShownLiterallyEverywhere) {
    test::TestClient c;
    ASSERT_TRUE(c.core->create());
    QStringList lines{test::directoryLine("me", "1", "Sales")};
    for (int i = 0; i < kHostile.size(); ++i)
        lines << test::directoryLine(QString("u%1").arg(i), "1", "Sales");
    test::signInWithoutServer(*c.core, "me", lines);
    test::RecordingPrompter prompter;
    ClientWindows windows(*c.core, prompter, nullptr);
    MainWindow frm(*c.core, prompter);

    for (const QString& hostile : kHostile) {
        FileOffer offer;
        offer.senderId = "u0";
        offer.senderName = hostile;
        offer.fileName = hostile + ".txt";
        offer.storedName = "{X}.txt";
        TransferWindow* receive = windows.makeReceiveWindow(offer);
        ASSERT_TRUE(receive);
        expectShownLiterally(receive, hostile + ".txt", "file name");
        expectShownLiterally(receive, hostile, "sender");
        receive->dispose();

        TransferWindow* send = windows.makeSendWindow({"u0"}, {hostile});
        expectShownLiterally(send, hostile, "receivers");
        send->dispose();

        ConversationInfo info;
        info.peerId = "u1";
        info.peerName = hostile;
        info.members = QStringList{"u1"};
        ChatWindow* chat = windows.makeChatWindow(info, false);
        chat->showInvitation(hostile + " invites you to a voice call");
        expectShownLiterally(chat, hostile + " invites", "call invitation");
        chat->dispose();

        emit c.core->events().ownStateShown(hostile + "(Online)", "Online", false);
        expectShownLiterally(&frm, hostile + "(Online)", "own name");

        std::unique_ptr<QMessageBox> box(
            BoxPrompter::makeBox(nullptr, QMessageBox::Warning, hostile, QMessageBox::Ok));
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
    }
}

}  // namespace
}  // namespace kiv::client
