// File transfers through the real server's FTP relay: our send and receive
// windows, raw protocol clients, curl as another uploader, dante as a proxy.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <filesystem>

#include "DanteProcess.h"
#include "PersonSupport.h"
#include "client/ui/ScreenCapture.h"
#include "client/ui/TransferWindow.h"
#include "common/Guid.h"
#include "common/MessageRecords.h"

namespace kiv::client {
namespace {

using test::await;
using test::Person;
using test::waitFor;

QByteArray randomBytes(qint64 size) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator gen(42);
    for (qint64 i = 0; i < size; ++i) data[i] = static_cast<char>(gen.bounded(256));
    return data;
}

QString writeTemp(const test::TempDir& dir, const QString& name, const QByteArray& data) {
    const QString path = QString::fromStdString(dir.path()) + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    return path;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::vector<TransferWindow*> transfers(Person& p) {
    std::vector<TransferWindow*> out;
    for (TransferHandle* h : p.c.core->windows().transfers())
        if (auto* w = dynamic_cast<TransferWindow*>(h)) out.push_back(w);
    return out;
}

// The files on the server's relay (the folder holds its bookkeeping too).
int relayFiles(test::DemoServer& server) {
    int n = 0;
    const std::string folder = server.process().home() + "/Files";
    if (!std::filesystem::exists(folder)) return 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.is_regular_file() && common::isGuidText(e.path().filename().string())) ++n;
    return n;
}

// Signs in and waits for the server probe's answer, which names the relay.
bool ready(Person& p, const test::DemoServer& server, const QString& id, const QString& pw,
           const ProxySettings& proxy = {}) {
    if (!p.signIn(server, id, pw, proxy)) return false;
    return waitFor([&p] {
        const auto& a = p.c.core->probe().addresses();
        return !a.empty() && a.front().replied;
    });
}

// Presses OK and waits until the window has finished and gone.
bool runToEnd(TransferWindow* w, int ms = 60000) {
    QPointer<TransferWindow> alive(w);
    w->ok();
    return waitFor([&alive] { return alive.isNull(); }, ms);
}

class TransferTest : public testing::Test {
  protected:
    test::TempDir files;
};

TEST(TransferTextsTest, SpeedAndTimeLeft) {
    EXPECT_EQ(speedText(1024 * 1024, 2.0), "512.00 KB/s");
    EXPECT_EQ(speedText(1000, 3.0), "0.33 KB/s");
    EXPECT_EQ(speedText(1000, 0), "");
    EXPECT_EQ(clockText(0), "00:00:00");
    EXPECT_EQ(clockText(65), "00:01:05");
    EXPECT_EQ(clockText(65535), "18:12:15");
}

TEST_F(TransferTest, OneFileToThreeRecipientsIsOneUploadAndThreeNotices) {
    test::DemoServer server;
    ASSERT_TRUE(server.start());
    Person alice, bob;
    ASSERT_TRUE(ready(alice, server, "alice", "alice1"));
    ASSERT_TRUE(ready(bob, server, "bob", "bob1"));
    test::ProtocolClient carol(server.port()), dave(server.port());
    ASSERT_TRUE(carol.signIn("carol", "carol1"));
    ASSERT_TRUE(dave.signIn("dave", "dave1"));

    const QByteArray data = randomBytes(700000);
    alice.windows->openTransfer({"bob", "carol", "dave"}, {"bob", "carol", "dave"});
    TransferWindow* send = transfers(alice).front();
    send->pathEdit->setText(writeTemp(files, "report 2026.pdf", data));
    send->noteEdit->setPlainText("the figures, \"final\"");
    ASSERT_TRUE(runToEnd(send));
    EXPECT_EQ(alice.prompter.texts(), QStringList{"File-transfer completed"});
    EXPECT_EQ(relayFiles(server), 1);

    std::string stored;
    for (test::ProtocolClient* raw : {&carol, &dave}) {
        const auto got = await(*raw, "filesend");
        ASSERT_TRUE(got);
        const auto r = common::FileSendRecord::decode(got->bytes, alice.cp());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->senderId, "alice");
        EXPECT_EQ(r->fileName, "report 2026.pdf");
        EXPECT_EQ(r->note, "the figures, \"final\"");
        EXPECT_TRUE(common::isGuidText(r->storedName));
        if (stored.empty()) stored = r->storedName;
        EXPECT_EQ(r->storedName, stored);
    }

    // Bob's client opens a receive window; OK fetches the file.
    ASSERT_TRUE(waitFor([&bob] { return transfers(bob).size() == 1; }));
    TransferWindow* receive = transfers(bob).front();
    EXPECT_EQ(receive->windowTitle(), "Receive File");
    EXPECT_EQ(receive->fileNameLabel->text(), "report 2026.pdf");
    EXPECT_EQ(receive->receivedNote->toPlainText(), "the figures, \"final\"");
    const QString target = QString::fromStdString(files.path()) + "/received.pdf";
    receive->targetEdit->setText(target);
    ASSERT_TRUE(runToEnd(receive));
    EXPECT_EQ(readAll(target), data);
    EXPECT_FALSE(QFile::exists(target + ".im"));
}

TEST_F(TransferTest, TwoTransfersRunAtOnceEachInItsWindow) {
    test::DemoServer server;
    ASSERT_TRUE(server.start());
    Person alice;
    ASSERT_TRUE(ready(alice, server, "alice", "alice1"));
    test::ProtocolClient carol(server.port()), dave(server.port());
    ASSERT_TRUE(carol.signIn("carol", "carol1"));
    ASSERT_TRUE(dave.signIn("dave", "dave1"));
    alice.windows->openTransfer({"carol"}, {"carol"});
    alice.windows->openTransfer({"dave"}, {"dave"});
    const auto windows = transfers(alice);
    ASSERT_EQ(windows.size(), 2u);
    windows[0]->pathEdit->setText(writeTemp(files, "one.bin", randomBytes(2500000)));
    windows[1]->pathEdit->setText(writeTemp(files, "two.bin", randomBytes(2400000)));
    windows[0]->ok();
    windows[1]->ok();
    EXPECT_TRUE(windows[0]->ftp().isRunning() && windows[1]->ftp().isRunning());
    ASSERT_TRUE(waitFor([&alice] { return transfers(alice).empty(); }, 60000));
    const auto one = await(carol, "filesend"), two = await(dave, "filesend");
    ASSERT_TRUE(one && two);
    EXPECT_EQ(common::FileSendRecord::decode(one->bytes, alice.cp())->fileName, "one.bin");
    EXPECT_EQ(common::FileSendRecord::decode(two->bytes, alice.cp())->fileName, "two.bin");
    EXPECT_EQ(relayFiles(server), 2);
}

TEST_F(TransferTest, ASignedOutReceiverIsOfferedTheFileAtSignIn) {
    test::DemoServer server;
    ASSERT_TRUE(server.start());
    Person alice;
    ASSERT_TRUE(ready(alice, server, "alice", "alice1"));
    alice.windows->openTransfer({"dave"}, {"dave"});
    TransferWindow* send = transfers(alice).front();
    send->pathEdit->setText(writeTemp(files, "later.txt", "for when you are back"));
    ASSERT_TRUE(runToEnd(send));

    Person dave;
    ASSERT_TRUE(ready(dave, server, "dave", "dave1"));
    ASSERT_TRUE(waitFor([&dave] { return transfers(dave).size() == 1; }));
    TransferWindow* receive = transfers(dave).front();
    EXPECT_EQ(receive->fileNameLabel->text(), "later.txt");
    receive->targetEdit->setText(QString::fromStdString(files.path()) + "/later-received.txt");
    ASSERT_TRUE(runToEnd(receive));
    EXPECT_EQ(readAll(QString::fromStdString(files.path()) + "/later-received.txt"), "for when you are back");
}

TEST_F(TransferTest, TheSizeLimitAcceptsExactlyNMegabytes) {
    test::DemoServer server("LimitFileTrans=1\nLimitFileSize=1\n");
    ASSERT_TRUE(server.start());
    Person alice;
    ASSERT_TRUE(ready(alice, server, "alice", "alice1"));
    ASSERT_TRUE(alice.c.core->state().fileLimitOn);
    ASSERT_EQ(alice.c.core->state().fileLimitMB, 1);
    test::ProtocolClient carol(server.port());
    ASSERT_TRUE(carol.signIn("carol", "carol1"));

    alice.windows->openTransfer({"carol"}, {"carol"});
    TransferWindow* tooBig = transfers(alice).front();
    tooBig->pathEdit->setText(writeTemp(files, "big.bin", randomBytes(1000001)));
    tooBig->ok();
    EXPECT_EQ(alice.prompter.texts(), QStringList{"You have the ability to send file up to 1MB  in size."});
    EXPECT_TRUE(tooBig->speedLabel->text().isEmpty());
    // Presence records may come and go; no offer does.
    EXPECT_FALSE(carol.readWord("filesend", 300));
    tooBig->close();

    // A note longer than the record holds is refused, not cut.
    alice.prompter.boxes.clear();
    alice.windows->openTransfer({"carol"}, {"carol"});
    TransferWindow* longNote = transfers(alice).front();
    longNote->pathEdit->setText(writeTemp(files, "small.bin", "x"));
    longNote->noteEdit->setPlainText(QString(256, 'n'));
    longNote->ok();
    EXPECT_EQ(alice.prompter.texts(), QStringList{"Message is too long: at most 255 characters."});
    EXPECT_FALSE(carol.readWord("filesend", 300));
    longNote->close();

    alice.prompter.boxes.clear();
    alice.windows->openTransfer({"carol"}, {"carol"});
    TransferWindow* exact = transfers(alice).front();
    exact->noteEdit->setPlainText(QString(255, 'n'));
    exact->pathEdit->setText(writeTemp(files, "exact.bin", randomBytes(1000000)));
    ASSERT_TRUE(runToEnd(exact));
    EXPECT_EQ(alice.prompter.texts(), QStringList{"File-transfer completed"});
    EXPECT_TRUE(await(carol, "filesend"));
}

TEST_F(TransferTest, AnInterruptedDownloadResumesWithOnlyTheRest) {
    test::DemoServer server("EncryptMsg=0\n");
    ASSERT_TRUE(server.start());
    Person alice, bob;
    ASSERT_TRUE(ready(alice, server, "alice", "alice1"));
    ASSERT_TRUE(ready(bob, server, "bob", "bob1"));
    const QByteArray data = randomBytes(900000);
    alice.windows->openTransfer({"bob"}, {"bob"});
    TransferWindow* send = transfers(alice).front();
    send->pathEdit->setText(writeTemp(files, "photo.jpg", data));
    ASSERT_TRUE(runToEnd(send));

    ASSERT_TRUE(waitFor([&bob] { return transfers(bob).size() == 1; }));
    TransferWindow* receive = transfers(bob).front();
    const QString target = QString::fromStdString(files.path()) + "/photo-received.jpg";
    // What an interrupted download left behind: the first 300,000 bytes;
    // and an older file under the target's name, to be replaced.
    writeTemp(files, "photo-received.jpg.im", data.left(300000));
    writeTemp(files, "photo-received.jpg", "older");
    receive->targetEdit->setText(target);
    bob.prompter.answer = true;
    bob.prompter.threeWay = Prompter::Answer::Yes;
    bob.c.core->settings().setFlag(settings::kOpenFolderAfterTransfer, true, "bob");
    QStringList opened;
    receive->openFolder = [&opened](const QString& folder) { opened << folder; };
    QPointer<TransferWindow> alive(receive);
    qint64 moved = -1;
    QObject::connect(&receive->ftp(), &FtpTransfer::finished,
                     [&moved](FtpTransfer::Outcome, qint64 n, const QString&) { moved = n; });
    receive->ok();
    ASSERT_TRUE(waitFor([&alive] { return alive.isNull(); }, 60000));
    EXPECT_EQ(bob.prompter.questions,
              (QStringList{"File already exists, do you want to replace it?",
                           "File has been partial download.  Completely download it?"}));
    EXPECT_EQ(opened, QStringList{QString::fromStdString(files.path())});
    EXPECT_EQ(bob.prompter.texts(), QStringList{"File-transfer completed"});
    EXPECT_EQ(moved, 600000);  // only the rest was fetched
    EXPECT_EQ(readAll(target), data);
}

// Unattended, a reception continues only a partial file of the same offer:
// another file's leftover under the same name is replaced, never completed.
TEST_F(TransferTest, AutomaticReceptionResumesOnlyItsOwnPartialFile) {
    test::DemoServer server("EncryptMsg=0\n");
    ASSERT_TRUE(server.start());
    Person alice, bob;
    ASSERT_TRUE(ready(alice, server, "alice", "alice1"));
    ASSERT_TRUE(ready(bob, server, "bob", "bob1"));
    bob.c.core->settings().setFlag(settings::kAutoCloseTransfers, true, "bob");
    const QString target = QString::fromStdString(files.path()) + "/report-received.pdf";
    enum class Leftover { Unmarked, OtherOffer, OwnOffer };
    for (const Leftover leftover : {Leftover::Unmarked, Leftover::OtherOffer, Leftover::OwnOffer}) {
        SCOPED_TRACE(static_cast<int>(leftover));
        QFile::remove(target);
        const QByteArray data = randomBytes(500000);
        alice.windows->openTransfer({"bob"}, {"bob"});
        TransferWindow* send = transfers(alice).front();
        send->pathEdit->setText(writeTemp(files, "report.pdf", data));
        ASSERT_TRUE(runToEnd(send));
        ASSERT_TRUE(waitFor([&bob] { return transfers(bob).size() == 1; }));
        TransferWindow* receive = transfers(bob).front();
        receive->targetEdit->setText(target);
        // What an interrupted download left: 100,000 bytes of this offer's
        // file, or as many of another file of the same name.
        const QString partial = target + ".im";
        const bool own = leftover == Leftover::OwnOffer;
        writeTemp(files, "report-received.pdf.im",
                  own ? data.left(100000) : randomBytes(100000).prepend("x"));
        if (leftover != Leftover::Unmarked)
            markPartialOffer(partial,
                             own ? receive->storedName() : QString::fromStdString(common::newGuidText()));
        qint64 moved = -1;
        QObject::connect(&receive->ftp(), &FtpTransfer::finished,
                         [&moved](FtpTransfer::Outcome, qint64 n, const QString&) { moved = n; });
        QPointer<TransferWindow> alive(receive);
        receive->ok(true);
        ASSERT_TRUE(waitFor([&alive] { return alive.isNull(); }, 60000));
        EXPECT_EQ(moved, own ? 400000 : 500000);
        EXPECT_EQ(readAll(target), data);
        EXPECT_TRUE(bob.prompter.questions.isEmpty());
    }
}

TEST_F(TransferTest, CancellingAnUploadTellsNobodyAndLeavesNothingOnTheRelay) {
    test::DemoServer server("LimitFileTrans=0\n");
    ASSERT_TRUE(server.start());
    Person alice;
    ASSERT_TRUE(ready(alice, server, "alice", "alice1"));
    test::ProtocolClient carol(server.port());
    ASSERT_TRUE(carol.signIn("carol", "carol1"));
    alice.windows->openTransfer({"carol"}, {"carol"});
    TransferWindow* send = transfers(alice).front();
    send->pathEdit->setText(writeTemp(files, "huge.bin", QByteArray(200 * 1024 * 1024, 'x')));
    QPointer<TransferWindow> alive(send);
    QObject::connect(&send->ftp(), &FtpTransfer::progress, send, [send](qint64 moved) {
        if (moved > 0) send->cancel();
    });
    send->ok();
    ASSERT_TRUE(waitFor([&alive] { return alive.isNull(); }, 30000));
    // Presence records may still arrive from alice's sign-in; what must not is a file notice.
    EXPECT_FALSE(carol.readWord("filesend", 1000));
    EXPECT_TRUE(waitFor([&server] { return relayFiles(server) == 0; }, 5000));
    EXPECT_TRUE(alice.prompter.boxes.empty());
}

TEST_F(TransferTest, AHostileFileNameStaysInsideTheReceivingFolder) {
    test::DemoServer server("EncryptMsg=0\n");
    ASSERT_TRUE(server.start());
    Person bob;
    ASSERT_TRUE(bob.start());
    bob.c.core->settings().setFlag(settings::kAutoReceiveFiles, true, "bob");
    bob.c.core->settings().setFlag(settings::kAutoCloseTransfers, true, "bob");
    const QString folder = QString::fromStdString(files.path()) + "/inbox/deeper";
    bob.c.core->settings().write("bob", settings::kReceiveFolderName, folder);
    ASSERT_TRUE(ready(bob, server, "bob", "bob1"));

    // Carol uploads with curl and announces the file under a hostile name.
    const std::string stored = common::newGuidText();
    const QString local = writeTemp(files, "payload.txt", "not where you think");
    const std::string curl = "curl -s -g --ftp-pasv -T '" + local.toStdString() +
                             "' 'ftp://carol:carol1@127.0.0.1:" + std::to_string(server.process().ftpPort()) +
                             "/" + stored + "'";
    ASSERT_EQ(std::system(curl.c_str()), 0);
    test::ProtocolClient carol(server.port());
    ASSERT_TRUE(carol.signIn("carol", "carol1"));
    common::FileSendRecord r;
    r.senderId = "carol";
    r.senderName = "carol";
    r.receiverId = "bob";
    r.receiverName = "bob";
    r.fileName = "../../evil.txt";
    r.storedName = stored;
    ASSERT_TRUE(carol.send(r.encode(bob.cp())));

    // Reception starts by itself a second later and lands in the folder.
    ASSERT_TRUE(waitFor([&bob] { return transfers(bob).size() == 1; }));
    TransferWindow* receive = transfers(bob).front();
    const QString target = receive->targetEdit->text();
    EXPECT_EQ(QFileInfo(target).absolutePath(), folder);
    ASSERT_TRUE(waitFor([&bob] { return transfers(bob).empty(); }, 20000));
    EXPECT_EQ(readAll(target), "not where you think");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(files.path()) + "/evil.txt"));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(files.path()) + "/inbox/evil.txt"));
    EXPECT_TRUE(bob.prompter.boxes.empty());  // "AUTOCLOSEFILE": no box
}

TEST_F(TransferTest, TransfersGoThroughASocks5Proxy) {
    test::Dante dante(false);
    ASSERT_TRUE(dante.waitReady()) << "danted did not start";
    test::DemoServer server;
    ASSERT_TRUE(server.start());
    ProxySettings proxy;
    proxy.use = true;
    proxy.host = "127.0.0.1";
    proxy.port = dante.port();
    proxy.version = ProxySettings::Version::Socks5;
    Person alice, bob;
    ASSERT_TRUE(ready(alice, server, "alice", "alice1", proxy));
    ASSERT_TRUE(ready(bob, server, "bob", "bob1", proxy));
    const QByteArray data = randomBytes(250000);
    alice.windows->openTransfer({"bob"}, {"bob"});
    TransferWindow* send = transfers(alice).front();
    send->pathEdit->setText(writeTemp(files, "via-proxy.bin", data));
    ASSERT_TRUE(runToEnd(send));
    ASSERT_TRUE(waitFor([&bob] { return transfers(bob).size() == 1; }));
    TransferWindow* receive = transfers(bob).front();
    receive->targetEdit->setText(QString::fromStdString(files.path()) + "/via-proxy-received.bin");
    ASSERT_TRUE(runToEnd(receive));
    EXPECT_EQ(readAll(QString::fromStdString(files.path()) + "/via-proxy-received.bin"), data);
}

TEST_F(TransferTest, AScreenShotArrivesAsTheMarkedRectangle) {
    test::DemoServer server;
    ASSERT_TRUE(server.start());
    Person alice;
    ASSERT_TRUE(ready(alice, server, "alice", "alice1"));
    test::ProtocolClient bob(server.port());
    ASSERT_TRUE(bob.signIn("bob", "bob1"));

    // A known pattern as the frozen screen; the user marks from bottom right
    // to top left and answers Yes.
    QImage screen(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            screen.setPixel(x, y, qRgb(x * 255 / 319, y * 255 / 239, (x / 80 + y / 60) % 2 ? 60 : 200));
    alice.prompter.answer = true;
    alice.windows->captureScreenPicture = [&]() -> QImage {
        CaptureWindow capture(screen, alice.c.core->texts(), alice.prompter);
        QTimer::singleShot(0, &capture, [&capture] {
            QTest::mouseClick(&capture, Qt::LeftButton, {}, QPoint(250, 190));
            QTest::mouseClick(&capture, Qt::LeftButton, {}, QPoint(90, 60));
        });
        return capture.run() ? capture.picture() : QImage();
    };
    alice.windows->openChatWith("bob");
    ChatWindow* chat = alice.byPeer("bob");
    ASSERT_TRUE(chat);
    test::spin(350);
    chat->screenshotButton->click();
    ASSERT_EQ(transfers(alice).size(), 1u);
    TransferWindow* send = transfers(alice).front();
    EXPECT_TRUE(send->pathEdit->isHidden());
    EXPECT_FALSE(send->screenShotNameEdit->isHidden());
    const QString offered = send->screenShotNameEdit->text();
    EXPECT_TRUE(offered.startsWith("alice") && offered.endsWith("ScreenShot.jpg")) << offered.toStdString();
    const QString jpeg = send->pathEdit->text();
    ASSERT_TRUE(QFile::exists(jpeg));
    ASSERT_TRUE(runToEnd(send));
    EXPECT_FALSE(QFile::exists(jpeg));  // the temporary files went with the window

    const auto got = await(bob, "filesend");
    ASSERT_TRUE(got);
    const auto r = common::FileSendRecord::decode(got->bytes, alice.cp());
    ASSERT_TRUE(r);
    EXPECT_EQ(QString::fromStdString(r->fileName), offered);
    // Fetched with curl and compared with ImageMagick against the rectangle.
    const std::string fetched = files.path() + "/shot.jpg";
    const std::string expected = files.path() + "/expected.png";
    ASSERT_TRUE(screen.copy(90, 60, 160, 130).save(QString::fromStdString(expected)));
    const std::string curl = "curl -s -g -o '" + fetched +
                             "' 'ftp://bob:bob1@127.0.0.1:" + std::to_string(server.process().ftpPort()) +
                             "/" + r->storedName + "'";
    ASSERT_EQ(std::system(curl.c_str()), 0);
    const std::string out = files.path() + "/compare.txt";
    std::system(("compare -metric RMSE '" + expected + "' '" + fetched + "' null: 2>'" + out + "'").c_str());
    const QByteArray result = readAll(QString::fromStdString(out));
    // "absolute (share)": the share of the full range, within JPEG error.
    const double share = result.mid(result.indexOf('(') + 1).split(')').first().toDouble();
    EXPECT_GT(result.indexOf('('), 0) << result.toStdString();
    EXPECT_LT(share, 0.03) << result.toStdString();
    const std::string size = files.path() + "/size.txt";
    std::system(("identify -format '%w %h' '" + fetched + "' >'" + size + "'").c_str());
    EXPECT_EQ(readAll(QString::fromStdString(size)), "160 130");
}

TEST_F(TransferTest, ScreenShotsAndFilesNeedTheirRights) {
    test::DemoServer server;
    ASSERT_TRUE(server.start());
    Person grace;  // "01000000": files yes, screen shots no
    ASSERT_TRUE(ready(grace, server, "grace", "grace1"));
    bool captured = false;
    grace.windows->captureScreenPicture = [&captured] {
        captured = true;
        return QImage();
    };
    grace.windows->openChatWith("bob");
    ChatWindow* chat = grace.byPeer("bob");
    test::spin(350);
    chat->screenshotButton->click();
    EXPECT_FALSE(captured);
    EXPECT_EQ(grace.prompter.texts(), QStringList{"You are not allowed to do this action."});
    chat->sendFileButton->click();
    ASSERT_EQ(transfers(grace).size(), 1u);
    EXPECT_EQ(transfers(grace).front()->toLabel->text(), "bob");
}

}  // namespace
}  // namespace kiv::client
