// Pictures of the client's windows, for looking at them: the login dialog in
// both layouts, the main window signed in to the demo company in several
// presences (a woman's and a man's pictures), the tray with its menu, the
// options dialog (each tab), the user selection dialog, the set-up wizard's
// pages, the About box and
// the screen capture window over the desktop (crosshair, rubber band).
// Run under Xvfb with a tray: scripts/client-screenshots.sh OUTDIR
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <iostream>

#include "ClientTestSupport.h"
#include "WizardScreens.h"
#include "client/core/ClientSettings.h"
#include "client/core/MessageTime.h"
#include "client/media/Cameras.h"
#include "client/media/TestPatternSource.h"
#include "client/ui/Artwork.h"
#include "client/ui/ChatWindow.h"
#include "client/ui/ClientWindows.h"
#include "client/ui/DetailsDialog.h"
#include "client/ui/HistoryViewer.h"
#include "client/ui/LoginDialog.h"
#include "client/ui/MainWindow.h"
#include "client/ui/MessageText.h"
#include "client/ui/OptionsDialog.h"
#include "client/ui/Prompter.h"
#include "client/ui/ScreenCapture.h"
#include "client/ui/TransferWindow.h"
#include "client/ui/UserSelectionDialog.h"
#include "common/Datagrams.h"
#include "common/MessageRecords.h"
#include "common/SessionRecords.h"
#include "common/TextKeys.h"

using namespace kiv;

namespace {

// Spins the event loop for 300 ms first so pending layout and paint events reach the widget, then
// renders only that widget (not the screen) to the file, prints whether it was written, and
// returns that result so main can fold it into its exit status.
bool save(QWidget* w, const QString& file) {
    test::spin(300);
    const bool ok = w->grab().save(file);
    std::cout << (ok ? "wrote " : "could not write ") << file.toStdString() << std::endl;
    return ok;
}

// Shows each box without waiting and saves its picture.
class PicturePrompter : public client::Prompter {
  public:
    // The file path is the single target for every box this prompter shows; ok stays false until a
    // show or notify call has saved a picture.
    explicit PicturePrompter(QString file) : m_file(std::move(file)) {}
    // The box is shown with show() rather than exec(), so the call returns at once and the picture
    // is taken while the box is on screen; the box is destroyed when the call ends. The message
    // kind is not used: every box is an information box.
    void show(QWidget* parent, client::MessageKind, const QString& text) override {
        QMessageBox box(QMessageBox::Information, "Kiv Client", text, QMessageBox::Ok, parent);
        box.show();
        ok = save(&box, m_file);
    }
    // Notices take the same path, so each one also writes a picture to the same file, replacing
    // any earlier one.
    void notify(QWidget* parent, client::MessageKind kind, const QString& text) override {
        show(parent, kind, text);
    }
    // Every question is answered no at once, so no code path stops to wait for a user.
    bool ask(QWidget*, const QString&) override { return false; }
    // Holds the result of the last save; main reads it after triggering the About action.
    bool ok = false;

  private:
    QString m_file;
};

}  // namespace

// Returns 2 on wrong usage and 1 when the server, a client core, a sign-in or a needed window
// fails to come up; otherwise it returns 0 only if every picture was written.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: kiv_client_screens OUTDIR\n";
        return 2;
    }
    // The trailing slash lets each file name be appended directly, as in out + "emoticons.png".
    const QString out = QString::fromLocal8Bit(argv[1]) + "/";
    test::DemoServer server;
    if (!server.start()) {
        std::cerr << "the server did not start\n";
        return 1;
    }
    // The core must be created before its settings are used; the three rows are written as
    // installation-wide settings (empty user) before any dialog is built.
    test::TestClient c(false);
    if (!c.core->create()) return 1;
    client::BoxPrompter prompter;
    c.core->settings().write("", "SERVER", "127.0.0.1");
    c.core->settings().write("", "PORT", QString::number(server.port()));
    c.core->settings().write("", "USERID", "alice");
    // Each picture's result is combined with &=, so a failed picture does not stop the run; it
    // only turns the exit code into 1.
    bool ok = true;
    {
        // The emoticons as the picker will show them: five rows of twelve, then the notice icon; twice the
        // size.
        QImage sheet(12 * 44, 6 * 44, QImage::Format_ARGB32);
        // Cells are 44 pixels, so the sheet is 12 × 44 = 528 wide and 6 × 44 = 264 high; emoticon
        // i goes to column i % 12 and row i / 12, drawn 40 × 40 with a 2-pixel margin, e.g. i = 25
        // lands at (1·44+2, 2·44+2) = (46, 90).
        sheet.fill(Qt::white);
        QPainter p(&sheet);
        for (int i = 0; i < client::artwork::kEmoticonCount; ++i)
            p.drawImage(QRect((i % 12) * 44 + 2, (i / 12) * 44 + 2, 40, 40), client::artwork::emoticon(i));
        // The painter is ended before the image is saved so that all drawing is finished.
        p.end();
        ok &= sheet.save(out + "emoticons.png");
    }
    {
        // The same dialog is pictured twice: first compact, then after toggleConnectionPart with a
        // proxy filled in, so both layouts come from one instance.
        client::LoginDialog d(c.core->settings(), c.core->texts(), prompter, client::LoginReason::Asked);
        d.passwordEdit->setText("alice1");
        d.show();
        ok &= save(&d, out + "login-compact.png");
        d.toggleConnectionPart();
        d.useProxyBox->setChecked(true);
        d.proxyHostEdit->setText("127.0.0.1");
        d.proxyPortEdit->setText("1080");
        ok &= save(&d, out + "login-extended.png");
    }
    // This window lives until main returns and is the parent of the later dialogs and conversation
    // windows.
    client::MainWindow frm(*c.core, prompter);
    frm.show();
    ok &= save(&frm, out + "main-signed-out.png");
    // Three more accounts sign in over the protocol and each sends a status record for itself, so
    // the directory holds colleagues in Busy, Online and Away.
    test::ProtocolClient bob(server.port()), carol(server.port()), erin(server.port());
    bob.signIn("bob", "bob1");
    carol.signIn("carol", "carol1");
    erin.signIn("erin", "erin1");
    bob.send(common::StatusRecord{"bob", "Busy"}.encode());
    carol.send(common::StatusRecord{"carol", "Online"}.encode());
    erin.send(common::StatusRecord{"erin", "Away"}.encode());
    // Replaces the dialog's modal run with one that fills the password and signs in right away,
    // returning the dialog's result, so openLoginDialog does not block on a user.
    frm.runLoginDialog = [&](client::LoginDialog& d) {
        d.show();
        d.passwordEdit->setText("alice1");
        d.signIn();
        return d.result();
    };
    frm.openLoginDialog(client::LoginReason::Asked);
    // Signing in completes asynchronously, so the loop is spun until the state says signed in. The
    // wait for erin's Away presence has its result ignored: the picture is taken even if it times
    // out.
    if (!test::waitFor([&] { return c.core->state().signedIn; })) return 1;
    test::waitFor([&] { return c.core->directory().findUser("erin")->presence == "Away"; });
    frm.treeTabs->setCurrentWidget(frm.directoryTab);
    ok &= save(&frm, out + "main-departments.png");
    frm.sortByPresence();
    ok &= save(&frm, out + "main-online-offline.png");
    frm.treeTabs->setCurrentWidget(frm.contactsTab);
    ok &= save(&frm, out + "main-personal.png");
    // File names come from the lowercased state, giving main-alice-busy.png and
    // main-alice-invisible.png.
    for (const char* state : {"Busy", "Invisible"}) {
        c.core->session().chooseOwnState(state);
        ok &= save(&frm, out + "main-alice-" + QString(state).toLower() + ".png");
    }
    // The tray: the whole screen with the tray program's icons, then the menu.
    test::spin(500);
    ok &= QGuiApplication::primaryScreen()->grabWindow(0).save(out + "screen-tray.png");
    // popup() returns at once; the menu is hidden again after its picture so it does not cover
    // later windows.
    frm.trayMenu->popup(QPoint(600, 40));
    ok &= save(frm.trayMenu, out + "tray-menu.png");
    frm.trayMenu->hide();
    // The File menu (without a tray program on the display it ends with "Exit").
    if (QMenu* file = frm.signedInMenus.bar->actions().first()->menu()) {
        file->popup(frm.mapToGlobal(QPoint(0, 20)));
        ok &= save(file, out + "menu-file.png");
        file->hide();
    }
    {
        // The details dialog in its three uses.
        using Use = client::DetailsDialog::Use;
        const struct {
            Use use;
            const char* user;
            const char* file;
        } uses[] = {{Use::Colleague, "bob", "details-colleague.png"},
                    {Use::Own, "alice", "details-own.png"},
                    {Use::Password, "", "details-password.png"}};
        // Each dialog is built, shown, saved and destroyed within its loop turn, so only one is on
        // screen at a time; the password use is looked up with an empty user id.
        for (const auto& u : uses) {
            client::DetailsDialog d(u.use, c.core->directory().findUser(u.user), true, c.core->session(),
                                    c.core->codePage(), c.core->texts(), prompter, &frm);
            d.show();
            ok &= save(&d, out + u.file);
        }
    }
    {
        // The history viewer filtered on bob, the current message with emoticons.
        const QDate day = QDate::currentDate();
        // The rows are stamped with today's date; they are appended to the core's history before
        // the viewer opens so it lists them.
        const client::HistoryRow rows[] = {
            {"alice", "Alice", "bob", "Bob", "Morning /p00 ready for the review?", "alice",
             QDateTime(day, QTime(9, 2, 5)), false},
            {"bob", "Bob", "alice", "Alice", "Yes /p12 in five minutes\r\nbringing the slides", "alice",
             QDateTime(day, QTime(9, 3, 40)), false},
            {"carol", "Carol", "alice", "Alice", "Lunch?", "alice", QDateTime(day, QTime(11, 30)), true},
        };
        for (const auto& r : rows) c.core->history().append(r);
        client::HistoryViewer v(c.core->history(), c.core->cipher(), c.core->codePage(), c.core->texts(),
                                "alice", prompter);
        // Filtered to bob, then row 1 of the model is made current so the picture shows a selected
        // message.
        v.preselect("bob");
        v.show();
        v.grid->setCurrentIndex(v.model->index(1, 0));
        ok &= save(&v, out + "history.png");
    }
    // The set-up wizard's pages; its Finish stores the device choice that
    // the call below reads.
    ok &= test::saveWizardScreens(*c.core, out);
    {
        // Conversations: one-to-one mid-conversation with styles and faces, an
        // offline message, five in a multi-person window, a broadcast, the picker.
        client::ClientWindows windows(*c.core, prompter, &frm);
        windows.openChatWith("bob");
        auto* chat = dynamic_cast<client::ChatWindow*>(c.core->windows().findConversationByPeer("bob"));
        // Inserts the text into the send box, then sets colour, bold and italic before sending;
        // the buttons are clicked only when their state differs, since each click flips it.
        const auto say = [&](const QString& text, const char* color, bool bold, bool italic) {
            QTextCursor cursor = chat->sendBox->textCursor();
            client::insertMessageText(cursor, text, QTextCharFormat(), 59);
            chat->colorBox->setCurrentText(color);
            if (chat->boldButton->isChecked() != bold) chat->boldButton->click();
            if (chat->italicButton->isChecked() != italic) chat->italicButton->click();
            chat->send();
        };
        say("Morning Bob /p00 are the slides ready?", "Navy", false, false);
        // A reply as bob's client would send it: the text is encrypted with this client's cipher
        // and code page, then sent over bob's own connection so it arrives through the server.
        common::ChatRecord reply;
        reply.senderId = "bob";
        reply.senderName = "bob";
        reply.receiverId = "alice";
        reply.receiverName = "alice";
        reply.fontColor = "clGreen";
        reply.fontName = "Arial";
        reply.fontSize = 11;
        reply.italic = 1;
        reply.sendTime = client::sendTimeText(QDateTime::currentDateTime()).toStdString();
        reply.text = c.core->cipher().encrypt("Almost /p12 two more charts\r\nthen I send them over /p33",
                                              c.core->codePage());
        bob.send(reply.encode(c.core->codePage()));
        // The wait ends once the reply's text appears in the pane; its result is not checked.
        test::waitFor([&] { return chat->conversationPane->toPlainText().contains("charts"); });
        say("Great /p05 /p21 thanks!", "Maroon", true, false);
        // Size 12 and an unsent draft are left in the box so the picture shows text still being
        // written.
        chat->sizeBox->setCurrentText("12");
        QTextCursor draft = chat->sendBox->textCursor();
        client::insertMessageText(draft, "See you at ten /p40", QTextCharFormat(), 59);
        chat->show();
        ok &= save(chat, out + "chat-one-to-one.png");
        // The picker may not exist after the click, so both its picture and its close are guarded.
        chat->emoticonButton->click();
        test::spin(300);
        if (chat->picker()) ok &= save(chat->picker(), out + "chat-emoticons.png");
        ok &= QGuiApplication::primaryScreen()->grabWindow(0).save(out + "screen-chat-emoticons.png");
        if (chat->picker()) chat->picker()->close();

        // An offline message from carol routed straight into the core as if received from the
        // server.
        common::ChatRecord stored;
        stored.senderId = "carol";
        stored.senderName = "carol";
        stored.receiverId = "alice";
        stored.receiverName = "alice";
        stored.offline = 1;
        stored.sendTime = "2026-12-12 18:45:10";
        stored.text = c.core->cipher().encrypt("Left you the keys /p09 at the desk", c.core->codePage());
        // The pop-up flag is set for alice before routing, because the window is looked up by peer
        // immediately afterwards.
        c.core->settings().setFlag(client::settings::kPopUpMessages, true, "alice");
        c.core->router().route(test::rawRecord(stored.encode(c.core->codePage())));
        if (auto* offline =
                dynamic_cast<client::ChatWindow*>(c.core->windows().findConversationByPeer("carol")))
            ok &= save(offline, out + "chat-offline.png");

        windows.openConversation({"bob", "carol", "dave", "erin"},
                                 client::WindowOpeners::Conversation::Group);
        // The newest conversation is the last one in the core's list, which is taken as the window
        // just opened.
        auto* group = dynamic_cast<client::ChatWindow*>(c.core->windows().conversations().last());
        QTextCursor g = group->sendBox->textCursor();
        client::insertMessageText(g, "Stand-up moved to 10:30 /p02", QTextCharFormat(), 59);
        group->send();
        ok &= save(group, out + "chat-group.png");

        windows.openConversation({"bob", "carol", "erin"}, client::WindowOpeners::Conversation::Broadcast);
        auto* broadcast = dynamic_cast<client::ChatWindow*>(c.core->windows().conversations().last());
        QTextCursor b = broadcast->sendBox->textCursor();
        client::insertMessageText(b, "The building closes at noon on Friday.", QTextCharFormat(), 59);
        broadcast->send();
        ok &= save(broadcast, out + "chat-broadcast.png");

        // Calls: carol's voice invitation, and a voice call with bob under way.
        common::AvInviteRecord invitation;
        // An incoming voice invitation from carol, routed like any server record; its window is
        // looked up by peer afterwards.
        invitation.sessionId = "{3C2B1A09-8F7E-4D6C-A5B4-C3D2E1F00918}";
        invitation.senderId = invitation.senderName = "carol";
        invitation.targetId = invitation.targetName = "alice";
        invitation.senderLocalAddrs = "127.0.0.1:1999;";
        invitation.senderIp = "127.0.0.1";
        invitation.senderPort = "1999";
        invitation.state = static_cast<std::int32_t>(common::AvState::Invite);
        c.core->router().route(test::rawRecord(invitation.encode(c.core->codePage())));
        if (auto* invited =
                dynamic_cast<client::ChatWindow*>(c.core->windows().findConversationByPeer("carol"))) {
            invited->show();
            ok &= save(invited, out + "call-invite.png");
        }
        // Fixing the id generator makes the outgoing call's id known, so the confirm datagram
        // below carries the same id and is matched to the call just started.
        c.core->calls().newSessionId = [] { return QString("{5E4D3C2B-1A09-4F8E-9D7C-6B5A49382716}"); };
        windows.startTalking(*chat);
        common::AvInviteRecord confirm;
        confirm.sessionId = "{5E4D3C2B-1A09-4F8E-9D7C-6B5A49382716}";
        confirm.senderId = confirm.senderName = "bob";
        confirm.targetId = confirm.targetName = "alice";
        confirm.direct = 1;
        confirm.state = static_cast<std::int32_t>(common::AvState::Confirm);
        c.core->calls().receiveDatagram(confirm, "127.0.0.1", 1999);
        chat->micSlider->setValue(42000);
        chat->speakerSlider->setValue(52000);
        ok &= save(chat, out + "call-voice.png");

        // A video call with bob: the own camera is the test pattern, and the
        // peer's pictures (drawn here as the peer's test pattern would
        // arrive) fill the upper area.
        chat->stopButton->click();
        c.core->settings().write(
            {}, client::settings::kCameraDriver.name,
            QString::number(media::Cameras::list().indexOf(media::Cameras::testPatternName())));
        c.core->calls().newSessionId = [] { return QString("{7A6B5C4D-3E2F-4A1B-8C9D-0E1F2A3B4C5D}"); };
        windows.startCamera(*chat);
        confirm.sessionId = "{7A6B5C4D-3E2F-4A1B-8C9D-0E1F2A3B4C5D}";
        // The same confirm record is reused with the new session id and a different media kind.
        confirm.mediaKind = 1;
        c.core->calls().receiveDatagram(confirm, "127.0.0.1", 1999);
        chat->setPictureSize(160, 120);
        // Twenty frames at 60 ms each, about 1.2 s, each drawn with a different value from 40 to
        // 59, fill the upper area before the picture.
        for (int i = 0; i < 20; ++i) {
            chat->showPicture(media::TestPatternSource::draw(160, 120, 40 + i));
            test::spin(60);
        }
        ok &= save(chat, out + "call-video.png");
        chat->videoStopButton->click();

        // Transfers: the send page with a note, the receive page mid-way.
        auto* send = windows.makeSendWindow({"bob", "carol"}, {"bob", "carol"});
        send->pathEdit->setText("/home/alice/Documents/Quarterly report.pdf");
        send->noteEdit->setPlainText("The figures for the review, final version.");
        ok &= save(send, out + "transfer-send.png");
        send->close();
        client::FileOffer offer{"bob",
                                "bob",
                                "Slides for Friday",
                                "2026-12-13 09:30:00",
                                "Slides Friday.pptx",
                                "{6F1C2A44-9B1E-4C0D-8E55-0A3B7C9D2E11}"};
        auto* receive = windows.makeReceiveWindow(offer);
        receive->targetEdit->setText("/home/alice/Incoming Files/Slides Friday.pptx");
        // As the progress of a download shows it: 38 % of 12.5 MB at 812.40 KB/s.
        receive->speedLabel->setText(c.core->text(keys::kDownloadspeed) + client::speedText(4980736, 5.99));
        receive->timeLeftLabel->setText(c.core->text(keys::kLefttime) + client::clockText(9));
        receive->progressBar->setValue(380);
        receive->progressBar->show();
        ok &= save(receive, out + "transfer-receive.png");
        receive->close();
        // Markup in a sender's name and a file name is shown as it is.
        client::FileOffer hostile{"bob",
                                  "<b>bob</b> <img src=\"/etc/hostname\">",
                                  "<h1>Read me</h1>",
                                  "2026-12-13 09:30:00",
                                  "<i>notes</i>.txt",
                                  "{6F1C2A44-9B1E-4C0D-8E55-0A3B7C9D2E12}"};
        // Name, title and file name carry markup; the picture shows how the window displays them.
        auto* literal = windows.makeReceiveWindow(hostile);
        ok &= save(literal, out + "transfer-receive-markup.png");
        literal->close();

        // A message that could not go out: the notice, the text kept in the box.
        c.core->connection().close();
        windows.openChatWith("carol");
        auto* lost = dynamic_cast<client::ChatWindow*>(c.core->windows().findConversationByPeer("carol"));
        // Without this window main returns 1 and the remaining pictures are not taken.
        if (!lost) return 1;
        lost->sendBox->setPlainText("The minutes are on the share.");
        lost->send();
        ok &= save(lost, out + "chat-not-sent.png");
        lost->close();
    }
    {
        // A second main window with the picture prompter: triggering About makes the prompter save
        // about.png inside show, so the result is read from the prompter.
        PicturePrompter about(out + "about.png");
        client::MainWindow other(*c.core, about);
        other.signedInMenus.items.at("About")->trigger();
        ok &= about.ok;
    }
    {
        // A man's pictures: dave signs in on a second client.
        test::TestClient d(false);
        if (!d.core->create()) return 1;
        client::MainWindow man(*d.core, prompter);
        man.show();
        d.core->session().signIn("dave", "dave1", client::ServerEndpoint{"127.0.0.1", server.port(), {}});
        if (!test::waitFor([&] { return d.core->state().signedIn; })) return 1;
        ok &= save(&man, out + "main-dave-online.png");
        d.core->session().chooseOwnState("Away");
        ok &= save(&man, out + "main-dave-away.png");
    }
    {
        client::OptionsDialog d(c.core->settings(), c.core->texts(), "alice", c.core->programFolder(), &frm);
        d.show();
        const char* const pages[] = {"general", "message", "file-transfer", "other"};
        // Each tab's file name is taken from pages by the tab's index.
        for (int i = 0; i < d.tabs->count(); ++i) {
            d.tabs->setCurrentIndex(i);
            ok &= save(&d, out + "options-" + pages[i] + ".png");
        }
    }
    {
        client::UserSelectionDialog d(c.core->directory(), c.core->texts(), "alice", {}, &frm);
        d.show();
        // The first department with people in it, so that its users are ticked too.
        for (int i = 0; i < d.tree->topLevelItemCount(); ++i) {
            if (d.tree->topLevelItem(i)->childCount() == 0) continue;
            d.tree->topLevelItem(i)->setCheckState(0, Qt::Checked);
            break;
        }
        ok &= save(&d, out + "select-user.png");
    }
    {
        // The capture window over the desktop with the main window on it: the
        // crosshair, then the rubber band pulled from inside the main window
        // out over the desktop.
        frm.raise();
        test::spin(500);  // the closed dialogs' places repainted
        // The capture window is built over a snapshot taken now and covers the primary screen.
        client::CaptureWindow capture(client::grabScreen(), c.core->texts(), prompter);
        capture.setGeometry(QGuiApplication::primaryScreen()->geometry());
        capture.showFullScreen();
        test::spin(300);
        const QRect window = frm.geometry();
        const QPoint first = window.topLeft() + QPoint(20, 60);
        // QRect::right() is x + width − 1; for a window at (100, 50) sized 800 × 600, first is
        // (120, 110) and second is (1079, 389).
        const QPoint second(window.right() + 180, window.center().y() + 40);
        QTest::mouseMove(&capture, window.center());
        ok &= save(&capture, out + "capture-crosshair.png");
        QTest::mouseClick(&capture, Qt::LeftButton, {}, first);
        // The pointer overshoots by (60, 90) and comes back, so the band is drawn both growing and
        // shrinking before its picture.
        QTest::mouseMove(&capture, second + QPoint(60, 90));
        QTest::mouseMove(&capture, second);
        ok &= save(&capture, out + "capture-rubber-band.png");
        // The screen itself: what the window's partial repaints left there.
        ok &= QGuiApplication::primaryScreen()->grabWindow(0).save(out + "screen-capture-rubber-band.png");
        capture.close();
    }
    // The exit code is 0 only if every picture was saved.
    return ok ? 0 : 1;
}
