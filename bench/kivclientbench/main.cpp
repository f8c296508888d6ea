// kivclientbench: the client's sign-in to a large directory and a burst of
// presence changes, measured in one process with the real main window on the
// offscreen platform. A small server of our own on loopback answers "login"
// with a directory of N users in D departments, then sends a burst of
// "status" records.
//
//   kivclientbench [--users N] [--departments D] [--burst K]
//   kivclientbench --history ROWS
//   kivclientbench --chat MESSAGES
//   kivclientbench --transfer MEGABYTES --server PATH
//
// Prints one table row per measurement: the time from the "suclog" written
// to the trees painted, the client's resident memory after the sign-in (and
// its peak), and the time from the first "status" of the burst written to
// the last one applied and painted.
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPaintEvent>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTreeView>
#include <cstdio>

#include "client/core/ClientCore.h"
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QUuid>

#include "client/ui/ChatWindow.h"
#include "client/ui/TransferWindow.h"
#include "client/ui/ClientWindows.h"
#include "client/ui/HistoryViewer.h"
#include "client/ui/MainWindow.h"
#include "client/ui/Prompter.h"
#include "common/MessageRecords.h"
#include "common/SessionRecords.h"
#include <QScrollBar>
#include <QTextEdit>
#include <algorithm>
#include <vector>

namespace {

using namespace kiv;

class SilentPrompter : public client::Prompter {
  public:
    void show(QWidget*, client::MessageKind, const QString&) override {}
    void notify(QWidget*, client::MessageKind, const QString&) override {}
    bool ask(QWidget*, const QString&) override { return false; }
};

// Counts the paints of a view's viewport.
class PaintCounter : public QObject {
  public:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
    int paints = 0;
};

long statusKiB(const char* field) {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').first().toLong();
    return -1;
}

std::string directoryText(int users, int departments) {
    std::string text;
    for (int i = 0; i < users; ++i) {
        const int d = i % departments;
        const std::string id = "user" + std::to_string(i);
        std::string fields[19];
        fields[0] = id;
        fields[1] = "User " + std::to_string(i);
        fields[4] = std::to_string(d + 1);
        fields[5] = "Department " + std::to_string(d + 1);
        fields[6] = i % 2 ? "Female" : "Male";
        for (int k = 0; k < 19; ++k) text += fields[k] + (k < 18 ? "\t" : "\r\n");
    }
    return text;
}

bool runUntil(const std::function<bool()>& done, int ms = 60000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace

// The history viewer over `rows` rows of one user with twenty correspondents:
// opening, filtering on one correspondent, going to the last row and finding
// a text that only the last row holds.
int historyBench(int rows) {
    QTemporaryDir home;
    client::ClientOptions options;
    options.home = home.path();
    client::ClientCore core(options);
    if (!core.create()) return 1;
    {
        QSqlDatabase db = core.database().db();
        db.transaction();
        QSqlQuery q(db);
        q.prepare(
            "INSERT INTO T_MSGREC (SENDERID, SENDERNAME, RECEIVERID, RECEIVERNAME, MSG, RECORDERID, "
            "SENDTIME, "
            "OFFLINE) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        const QDateTime start(QDate(2020, 1, 1), QTime(0, 0));
        for (int i = 0; i < rows; ++i) {
            const QString peer = QString("peer%1").arg(i % 20);
            const bool mine = i % 2 == 0;
            q.addBindValue(mine ? "me" : peer);
            q.addBindValue(mine ? "Me" : peer);
            q.addBindValue(mine ? peer : "me");
            q.addBindValue(mine ? peer : "Me");
            q.addBindValue(i == rows - 1 ? QString("the very last words")
                                         : QString("message %1 /p03 with a few words").arg(i));
            q.addBindValue("me");
            q.addBindValue(start.addSecs(i));
            q.addBindValue(0);
            q.exec();
        }
        db.commit();
    }
    SilentPrompter prompter;
    QElapsedTimer clock;
    clock.start();
    client::HistoryViewer viewer(core.history(), core.cipher(), core.codePage(), core.texts(), "me",
                                 prompter);
    viewer.preselect("");
    viewer.show();
    QCoreApplication::processEvents();
    const double openMs = clock.nsecsElapsed() / 1e6;
    clock.restart();
    viewer.preselect(QString("peer%1").arg((rows - 1) % 20));
    QCoreApplication::processEvents();
    const double filterMs = clock.nsecsElapsed() / 1e6;
    clock.restart();
    const int last = viewer.model->rowCount() - 1;
    viewer.grid->setCurrentIndex(viewer.model->index(last, 0));
    viewer.grid->scrollToBottom();
    QCoreApplication::processEvents();
    const double endMs = clock.nsecsElapsed() / 1e6;
    viewer.grid->setCurrentIndex(viewer.model->index(0, 0));
    viewer.findEdit->setText("the very last words");
    clock.restart();
    viewer.findNext();
    const double findMs = clock.nsecsElapsed() / 1e6;
    std::printf("%-58s %12s\n", "history measurement", "value");
    std::printf("%-58s %9.1f ms\n", qPrintable(QString("open the viewer on %1 rows (all users)").arg(rows)),
                openMs);
    std::printf("%-58s %9.1f ms\n", "filter on one correspondent", filterMs);
    std::printf("%-58s %9.1f ms\n", "go to the last row", endMs);
    std::printf("%-58s %9.1f ms%s\n", "find a text only the last row holds", findMs,
                viewer.currentRow() == last ? "" : " (NOT FOUND)");
    std::printf("%-58s %9.1f MB\n", "client resident memory", statusKiB("VmRSS:") / 1024.0);
    return 0;
}

// Messages arriving in an open conversation window: the time from the last
// byte of a "chat" written by the server to its text painted in the pane,
// over `messages` messages; then the same pane holding 10,000 messages: the
// time to append and paint one more, and the longest paint while scrolling
// through it.
int chatBench(int messages) {
    QTemporaryDir home;
    client::ClientOptions options;
    options.home = home.path();
    options.localAddresses = QStringList{"127.0.0.1"};
    client::ClientCore core(options);
    if (!core.create()) return 1;
    SilentPrompter prompter;
    client::ClientWindows windows(core, prompter, nullptr);
    core.settings().setFlag(client::settings::kNotifyMessages, false, "user0");

    common::SucLogRecord welcome;
    welcome.displayName = "user0";
    welcome.rights = "11111111";
    welcome.directoryText = directoryText(100, 5);
    const common::Bytes suclog = welcome.encode();
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    QTcpSocket* peer = nullptr;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, [&] {
            peer->readAll();
            if (core.state().signedIn) return;
            peer->write(reinterpret_cast<const char*>(suclog.data()), static_cast<qint64>(suclog.size()));
        });
    });
    core.session().signIn("user0", "pw", client::ServerEndpoint{"127.0.0.1", server.serverPort(), {}});
    if (!runUntil([&] { return core.state().signedIn; })) return 1;
    windows.openChatWith("user1");
    auto* w = dynamic_cast<client::ChatWindow*>(core.windows().findConversationByPeer("user1"));
    if (!w) return 1;
    w->show();
    runUntil([&] { return w->isVisible(); });
    PaintCounter painted;
    w->conversationPane->viewport()->installEventFilter(&painted);

    common::ChatRecord r;
    r.senderId = "user1";
    r.senderName = "User 1";
    r.receiverId = "user0";
    r.receiverName = "User 0";
    r.fontColor = "clNavy";
    r.fontName = "Arial";
    r.sendTime = "2026-12-13 10:11:12";
    r.fontSize = 10;
    QTextDocument* doc = w->conversationPane->document();
    auto receiveOne = [&](int i) {
        r.text = "message " + std::to_string(i) + " with a face /p07 and some more words to wrap";
        const common::Bytes bytes = r.encode();
        const int blocks = doc->blockCount();
        const int paints = painted.paints;
        peer->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        peer->flush();
        QElapsedTimer clock;
        clock.start();
        runUntil([&] { return doc->blockCount() > blocks && painted.paints > paints; });
        return clock.nsecsElapsed() / 1e6;
    };
    std::vector<double> latencies;
    for (int i = 0; i < messages; ++i) latencies.push_back(receiveOne(i));
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) { return latencies[static_cast<std::size_t>(q * (latencies.size() - 1))]; };

    // Fill the pane up to 10,000 messages (header and text each), then one more.
    const client::MessageFormat format{"Arial", 10, 0x800000, false, false, false};
    while (doc->blockCount() < 20000) {
        w->appendLine("User 1 10:11:12 AM", format);
        w->appendLine("filler message with a face /p07 and some more words to wrap", format);
    }
    runUntil([&] { return false; }, 200);
    std::vector<double> bigAppends;
    for (int i = 0; i < 20; ++i) bigAppends.push_back(receiveOne(messages + i));
    std::sort(bigAppends.begin(), bigAppends.end());
    // Scrolling from the top to the end, one page at a time, painting each.
    QScrollBar* bar = w->conversationPane->verticalScrollBar();
    bar->setValue(0);
    runUntil([&] { return false; }, 100);
    double longestPaint = 0;
    int steps = 0;
    for (int v = bar->pageStep(); v <= bar->maximum() && steps < 400; v += bar->pageStep(), ++steps) {
        const int paints = painted.paints;
        QElapsedTimer clock;
        clock.start();
        bar->setValue(v);
        runUntil([&] { return painted.paints > paints; }, 2000);
        longestPaint = std::max(longestPaint, clock.nsecsElapsed() / 1e6);
    }

    std::printf("%-58s %12s\n", "conversation measurement", "value");
    std::printf("%-58s %9.2f ms\n", qPrintable(QString("chat received to painted, p50 of %1").arg(messages)), at(0.5));
    std::printf("%-58s %9.2f ms\n", qPrintable(QString("chat received to painted, p99 of %1").arg(messages)), at(0.99));
    std::printf("%-58s %9.2f ms\n", "pane of 10,000 messages: one more received and painted, median",
                bigAppends[bigAppends.size() / 2]);
    std::printf("%-58s %9.2f ms\n", "pane of 10,000 messages: one more, slowest of 20", bigAppends.back());
    std::printf("%-58s %9.2f ms\n", qPrintable(QString("scrolling it a page at a time: longest step of %1").arg(steps)),
                longestPaint);
    std::printf("%-58s %9.1f MB\n", "client resident memory", statusKiB("VmRSS:") / 1024.0);
    return 0;
}

// A file of `megabytes` MiB through the real server's relay: our client's
// upload and a second client's download against curl's on the same file in
// the same run, the event loop's longest stall while ours run, and the
// client's memory before and after.
namespace {

quint16 freePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

bool signInWithProbe(client::ClientCore& core, const QString& id, const QString& pw, quint16 port) {
    core.session().signIn(id, pw, client::ServerEndpoint{"127.0.0.1", port, {}});
    return runUntil([&] {
        const auto& a = core.probe().addresses();
        return core.state().signedIn && !a.empty() && a.front().replied;
    }, 20000);
}

// The longest gap between ticks of a 1 ms timer: how long the event loop
// was held at most.
class StallMeter : public QObject {
  public:
    StallMeter() {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            if (m_clock.isValid()) longest = std::max(longest, m_clock.nsecsElapsed() / 1e6);
            m_clock.restart();
        });
        m_clock.start();
        m_timer.start();
    }
    double longest = 0;

  private:
    QTimer m_timer;
    QElapsedTimer m_clock;
};

}  // namespace

int transferBench(int megabytes, const QString& serverPath) {
    QTemporaryDir work;
    const QString home = work.filePath("server");
    QDir().mkpath(home);
    const quint16 tcp = freePort(), ftp = freePort(), udp = freePort();
    QFile config(home + "/config.ini");
    config.open(QIODevice::WriteOnly);
    config.write(QString("[Server Info]\nLimitFileTrans=0\nFtpQuotaMB=8000\nEncryptMsg=0\ntcpServer=%1\nftpServer=%2\nudpServer=%3\n"
                         "Addresses=127.0.0.1\n").arg(tcp).arg(ftp).arg(udp).toUtf8());
    config.close();
    if (QProcess::execute(serverPath, {"--seed-demo", "--home", home}) != 0) return 1;
    QProcess server;
    server.setStandardOutputFile(work.filePath("server.log"));
    server.setStandardErrorFile(work.filePath("server.err"));
    server.start(serverPath, {"--headless", "--home", home});
    if (!server.waitForStarted()) return 1;
    runUntil([&] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, tcp);
        return probe.waitForConnected(100);
    }, 10000);

    // The file: `megabytes` MiB of varied bytes.
    const QString source = work.filePath("source.bin");
    {
        QFile f(source);
        f.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
        for (int m = 0; m < megabytes; ++m) f.write(block);
    }
    const qint64 bytes = qint64(megabytes) << 20;

    SilentPrompter prompter;
    client::ClientOptions ao, bo;
    QTemporaryDir aliceHome, bobHome;
    ao.home = aliceHome.path();
    bo.home = bobHome.path();
    ao.localAddresses = bo.localAddresses = QStringList{"127.0.0.1"};
    client::ClientCore alice(ao), bob(bo);
    if (!alice.create() || !bob.create()) return 1;
    client::ClientWindows aliceWindows(alice, prompter, nullptr), bobWindows(bob, prompter, nullptr);
    if (!signInWithProbe(alice, "alice", "alice1", tcp) || !signInWithProbe(bob, "bob", "bob1", tcp)) return 1;
    const long rssBefore = statusKiB("VmRSS:");

    StallMeter stalls;
    QElapsedTimer clock;
    client::TransferWindow* send = aliceWindows.makeSendWindow({"bob"}, {"bob"});
    send->pathEdit->setText(source);
    QPointer<client::TransferWindow> sending(send);
    // The transfers themselves: from OK to the relay's last byte (the
    // window's completion check then follows within a second).
    double uploadS = 0, downloadS = 0;
    QObject::connect(&send->ftp(), &client::FtpTransfer::finished, [&] { uploadS = clock.nsecsElapsed() / 1e9; });
    clock.start();
    send->ok();
    runUntil([&] { return bob.windows().transfers().size() == 1; }, 600000);
    auto* receive = dynamic_cast<client::TransferWindow*>(bob.windows().transfers().front());
    const QString target = work.filePath("received.bin");
    receive->targetEdit->setText(target);
    QPointer<client::TransferWindow> receiving(receive);
    QObject::connect(&receive->ftp(), &client::FtpTransfer::finished, [&](client::FtpTransfer::Outcome, qint64 n) {
        if (n == bytes) downloadS = clock.nsecsElapsed() / 1e9;
    });
    clock.restart();
    receive->ok();
    runUntil([&] { return receiving.isNull(); }, 600000);
    const double longestStall = stalls.longest;
    const long rssAfter = statusKiB("VmRSS:");
    const bool same = QFileInfo(target).size() == bytes;

    // curl on the same file and relay, in the same run.
    const QString name = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    const QString url = QString("ftp://alice:alice1@127.0.0.1:%1/%2").arg(ftp).arg(name);
    clock.restart();
    QProcess::execute("curl", {"-s", "-g", "-T", source, url});
    const double curlUpS = clock.nsecsElapsed() / 1e9;
    clock.restart();
    QProcess::execute("curl", {"-s", "-g", "-o", work.filePath("curl.bin"), url});
    const double curlDownS = clock.nsecsElapsed() / 1e9;

    server.terminate();
    server.waitForFinished(10000);
    const double mib = bytes / 1048576.0;
    std::printf("%-58s %12s\n", "transfer measurement", "value");
    std::printf("%-58s %9.1f MiB/s\n", qPrintable(QString("upload of %1 MiB, our client").arg(megabytes)), mib / uploadS);
    std::printf("%-58s %9.1f MiB/s\n", "upload, curl", mib / curlUpS);
    std::printf("%-58s %9.2f\n", "upload, ours / curl", curlUpS / uploadS);
    std::printf("%-58s %9.1f MiB/s\n", "download, our client", mib / downloadS);
    std::printf("%-58s %9.1f MiB/s\n", "download, curl", mib / curlDownS);
    std::printf("%-58s %9.2f\n", "download, ours / curl", curlDownS / downloadS);
    std::printf("%-58s %9.1f ms\n", "event loop's longest stall during both", longestStall);
    std::printf("%-58s %9.1f MB\n", "client resident memory before", rssBefore / 1024.0);
    std::printf("%-58s %9.1f MB\n", "client resident memory after", rssAfter / 1024.0);
    std::printf("%-58s %9s\n", "received file complete", same ? "yes" : "NO");
    return same ? 0 : 1;
}

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int users = 10000, departments = 200, burst = 1000;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--users")
            users = args[i + 1].toInt();
        else if (args[i] == "--departments")
            departments = args[i + 1].toInt();
        else if (args[i] == "--burst")
            burst = args[i + 1].toInt();
    }
    burst = std::min(burst, users);
    for (int i = 1; i + 1 < args.size(); i += 2)
        if (args[i] == "--history")
            return historyBench(args[i + 1].toInt());
        else if (args[i] == "--chat")
            return chatBench(args[i + 1].toInt());
        else if (args[i] == "--transfer") {
            const int at = args.indexOf("--server");
            if (at < 0 || at + 1 >= args.size()) return 2;
            return transferBench(args[i + 1].toInt(), args[at + 1]);
        }

    QTemporaryDir home;
    client::ClientOptions options;
    options.home = home.path();
    options.localAddresses = QStringList{"127.0.0.1"};
    client::ClientCore core(options);
    QString error;
    if (!core.create(&error)) {
        std::fprintf(stderr, "kivclientbench: %s\n", qPrintable(error));
        return 1;
    }
    SilentPrompter prompter;
    client::MainWindow window(core, prompter);
    window.show();
    PaintCounter painted;
    // The trees on the visible tab paint; either tab may be in front.
    for (QTreeView* view : {window.personalView, window.departmentView, window.presenceView})
        view->viewport()->installEventFilter(&painted);

    // The server: "suclog" with the directory once "login" arrives.
    common::SucLogRecord welcome;
    welcome.displayName = "user0";
    welcome.rights = "11111111";
    welcome.directoryText = directoryText(users, departments);
    const common::Bytes suclog = welcome.encode();
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    QTcpSocket* peer = nullptr;
    QElapsedTimer clock;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, [&] {
            const bool first = !clock.isValid();
            peer->readAll();
            if (!first) return;
            clock.start();
            peer->write(reinterpret_cast<const char*>(suclog.data()), static_cast<qint64>(suclog.size()));
        });
    });
    core.session().signIn("user0", "pw", client::ServerEndpoint{"127.0.0.1", server.serverPort(), {}});
    if (!runUntil([&] { return core.state().signedIn; })) {
        std::fprintf(stderr, "kivclientbench: no sign-in\n");
        return 1;
    }
    const int paintsBefore = painted.paints;
    runUntil([&] { return painted.paints > paintsBefore; });
    const double signInMs = clock.nsecsElapsed() / 1e6;
    const long rssKiB = statusKiB("VmRSS:");

    // The burst: `burst` different users go "Busy" in one write.
    common::Bytes statuses;
    for (int i = 1; i <= burst; ++i) {
        const common::Bytes r = common::StatusRecord{"user" + std::to_string(i), "Busy"}.encode();
        statuses.insert(statuses.end(), r.begin(), r.end());
    }
    const client::User* last = core.directory().findUser(QString("user%1").arg(burst));
    const int paintsBeforeBurst = painted.paints;
    clock.restart();
    peer->write(reinterpret_cast<const char*>(statuses.data()), static_cast<qint64>(statuses.size()));
    if (!runUntil([&] { return last && last->presence == "Busy"; })) {
        std::fprintf(stderr, "kivclientbench: the burst did not arrive\n");
        return 1;
    }
    runUntil([&] { return painted.paints > paintsBeforeBurst; });
    const double burstMs = clock.nsecsElapsed() / 1e6;

    std::printf("%-58s %12s\n", "client measurement", "value");
    std::printf("%-58s %9.1f ms\n",
                qPrintable(QString("sign-in, %1 users in %2 departments: suclog to trees painted")
                               .arg(users)
                               .arg(departments)),
                signInMs);
    std::printf("%-58s %9.1f MB\n", "client resident memory after the sign-in", rssKiB / 1024.0);
    std::printf("%-58s %9.1f MB\n", "client peak resident memory", statusKiB("VmHWM:") / 1024.0);
    std::printf("%-58s %9.1f ms\n",
                qPrintable(QString("burst of %1 presence changes: applied and painted").arg(burst)), burstMs);
    return 0;
}
