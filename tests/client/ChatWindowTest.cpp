// Conversation windows offscreen: what they send, show, keep and announce.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdio>

#include "ClientTestSupport.h"
#include "ProcessFigures.h"
#include "UiTestSupport.h"
#include "client/ui/ChatWindow.h"
#include "client/ui/ClientWindows.h"
#include "client/ui/HistoryViewer.h"
#include "client/ui/MessageText.h"
#include "common/MessageRecords.h"
#include "common/TextKeys.h"

namespace kiv::client {
namespace {

using test::waitFor;

// Fixed conversation id returned by the fixture's newConversationId hook, so group records and
// window lookups can be compared against a known value.
const QString kGroupId = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";

// The directory the signed-in user receives. "me" and ann are in the first group and the other
// four are in the second. Tests look users up by these ids, and ann and eve carry a fourth field.
const QStringList kDirectory = {
    test::directoryLine("me", "1", "Sales"),  test::directoryLine("ann", "1", "Sales", "Female"),
    test::directoryLine("bob", "2", "Admin"), test::directoryLine("carl", "2", "Admin"),
    test::directoryLine("dan", "2", "Admin"), test::directoryLine("eve", "2", "Admin", "Female"),
};

// Whole plain text of the conversation pane. Each emoticon image in it reads as one
// QChar::ObjectReplacementCharacter, which is why the expectations spell that character out.
QString paneLines(ChatWindow* w) {
    return w->conversationPane->toPlainText();
}

// The format of the text at the start of the pane's paragraph `block`.
QTextCharFormat formatOfBlock(ChatWindow* w, int block) {
    // After moving one character, charFormat reports the character just before the cursor, which
    // is the first character of the block.
    QTextCursor c(w->conversationPane->document()->findBlockByNumber(block));
    c.movePosition(QTextCursor::NextCharacter);
    return c.charFormat();
}

// Each test gets a fresh client core, a recording prompter, a recording server and a ClientWindows
// built on them. The clock and the conversation-id generator are pinned, so sent records can be
// compared byte for byte.
class ChatWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        // The core must be created before ClientWindows is built on it, because ClientWindows
        // holds the core by reference.
        ASSERT_TRUE(c.core->create());
        windows = std::make_unique<ClientWindows>(*c.core, prompter, nullptr);
        // Stands in for the user picker. It records the ids it was told not to offer and answers
        // with whatever `selection` holds, which is std::nullopt until a test sets it.
        windows->runUserSelection = [this](const QStringList& notOffered) -> std::optional<QStringList> {
            offered = notOffered;
            return selection;
        };
        // Every send time is 2026-12-23 15:07:09. Records carry it as "2026-12-23 15:07:09" and
        // pane headers show it as "03:07:09 PM".
        conversations().now = [] { return QDateTime(QDate(2026, 12, 23), QTime(15, 7, 9)); };
        conversations().newConversationId = [] { return kGroupId; };
    }
    // The windows are destroyed explicitly, while the core and server they use are still alive.
    void TearDown() override { windows.reset(); }
    Conversations& conversations() { return c.core->conversations(); }
    // `rights` is one flag character per right, and the default grants all eight. `encrypt` takes
    // the hand-built welcome path below.
    void signIn(const std::string& rights = "11111111", bool encrypt = false) {
        if (encrypt) {
            // The server asks for encrypted message texts in its welcome.
            c.core->session().signIn("me", "pw", ServerEndpoint{"127.0.0.1", server.serverPort(), {}});
            // A welcome record built by hand and routed as if the server had sent it.
            // encryptMessages = 1 switches the client to cipher texts, and the directory is
            // CRLF-joined with a trailing CRLF.
            common::SucLogRecord welcome;
            welcome.displayName = "me";
            welcome.rights = rights;
            welcome.encryptMessages = 1;
            welcome.directoryText = kDirectory.join("\r\n").toStdString() + "\r\n";
            c.core->router().route(test::rawRecord(welcome.encode(c.core->codePage())));
        } else {
            // The helper signs in without a server handshake but still connects to the recording
            // server.
            test::signInWithoutServer(*c.core, "me", kDirectory, rights, &server);
        }
        // Later checks read `server.records()`, so the session must be signed in and the
        // connection up before any test sends.
        ASSERT_TRUE(c.core->state().signedIn);
        ASSERT_TRUE(waitFor([this] { return c.core->connection().isEstablished(); }));
    }
    // The client's records to the server once `count` have arrived.
    std::vector<common::RawRecord> sent(std::size_t count) {
        // Waits at most 5000 ms and returns whatever has arrived, even on timeout, so callers
        // check the size themselves.
        waitFor([&] { return server.records().size() >= count; }, 5000);
        return server.records();
    }
    // Returns nullptr when there are zero or several conversation windows, so an unexpected extra
    // window fails the caller's ASSERT_TRUE.
    ChatWindow* only() {
        const auto all = c.core->windows().conversations();
        return all.size() == 1 ? dynamic_cast<ChatWindow*>(all.first()) : nullptr;
    }
    // Types `text` into the window's send box.
    static void type(ChatWindow* w, const QString& text) {
        // Inserting at the current caret and writing the cursor back continues after any earlier
        // text or emoticon, just as typing would.
        QTextCursor cursor = w->sendBox->textCursor();
        cursor.insertText(text);
        w->sendBox->setTextCursor(cursor);
    }
    // Both overloads encode with the client's code page and hand the bytes to the router as if
    // they came from the server.
    void receive(const common::ChatRecord& r) {
        c.core->router().route(test::rawRecord(r.encode(c.core->codePage())));
    }
    void receive(const common::MultChatRecord& r) {
        c.core->router().route(test::rawRecord(r.encode(c.core->codePage())));
    }
    // History rows for "me"; the tests check sender, receiver, text and the offline flag on them.
    std::vector<HistoryRow> history() { return c.core->history().rows("me", {}, 0, 100); }

    test::TestClient c;
    test::RecordingPrompter prompter;
    test::RecordingServer server;
    std::unique_ptr<ClientWindows> windows;
    // `offered` holds what the last picker call excluded, and `selection` is what the next call
    // answers.
    QStringList offered;
    std::optional<QStringList> selection;
};

TEST_F(ChatWindowTest, SendsOneToOneWithItsFormatShowsKeepsAndStampsTheRecentContact) {
    signIn();
    // Counts message boxes. The test ends by expecting zero, even after the recent-contacts table
    // is gone.
    QSignalSpy boxes(&c.core->events(), &ClientEvents::messageBox);
    windows->openChatWith("ann");
    ChatWindow* w = only();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), "Conversation--ann");
    // With an empty send box the Send button stays disabled.
    EXPECT_FALSE(w->sendButton->isEnabled());
    // The default font is named in the record even where a substitute draws it.
    EXPECT_EQ(w->fontBox->currentText(), "Arial");
    EXPECT_EQ(w->sizeBox->currentText(), "8");
    type(w, "Hi");
    QTextCursor cursor = w->sendBox->textCursor();
    // Emoticon 12 travels as "/p12" in the wire text and shows as one object replacement character
    // in the pane.
    insertEmoticon(cursor, 12);
    cursor.insertText("there \"it's\" 你好");
    // The paragraph break becomes "\r\n" on the wire and "\n" in the pane.
    cursor.insertBlock();
    cursor.insertText("line 2");
    // The format applies to the whole message: size 12, colour Red (sent as "clRed"), bold and
    // underline, while italic stays off.
    w->sizeBox->setCurrentText("12");
    w->colorBox->setCurrentText("Red");
    w->boldButton->click();
    w->underlineButton->click();
    ASSERT_TRUE(w->sendButton->isEnabled());
    w->sendButton->click();

    const auto records = sent(1);
    ASSERT_EQ(records.size(), 1u);
    common::ChatRecord want;
    want.senderId = "me";
    want.senderName = "me";
    want.receiverId = "ann";
    want.receiverName = "ann";
    want.fontColor = "clRed";
    want.fontName = "Arial";
    want.sendTime = "2026-12-23 15:07:09";
    want.fontSize = 12;
    want.bold = 1;
    want.underline = 1;
    want.text = "Hi/p12there \"it's\" 你好\r\nline 2";
    // The whole encoded record is compared, so every field, including the pinned send time, must
    // match.
    EXPECT_EQ(records[0].bytes, want.encode(c.core->codePage()));

    // Header in blue, then the message in its own format; the send box is empty.
    EXPECT_EQ(paneLines(w), QString("me 03:07:09 PM\nHi") + QChar::ObjectReplacementCharacter +
                                "there \"it's\" 你好\nline 2\n");
    // Block 0 is the header "me 03:07:09 PM", drawn in pure blue whatever colour the message has.
    EXPECT_EQ(formatOfBlock(w, 0).foreground().color(), QColor(0, 0, 255));
    // Block 1 starts the message body, which carries the chosen format.
    const QTextCharFormat body = formatOfBlock(w, 1);
    EXPECT_EQ(body.foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(body.fontWeight(), QFont::Bold);
    EXPECT_TRUE(body.fontUnderline());
    EXPECT_FALSE(body.fontItalic());
    EXPECT_EQ(body.fontPointSize(), 12);
    EXPECT_TRUE(w->sendBox->document()->isEmpty());
    EXPECT_FALSE(w->sendButton->isEnabled());

    // The stored row keeps the wire text, with "/p12" and CRLF, not the pane text.
    const auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].senderId, "me");
    EXPECT_EQ(rows[0].receiverId, "ann");
    EXPECT_EQ(rows[0].message, QString::fromStdString(want.text));
    EXPECT_FALSE(rows[0].offline);

    // The first message adds ann to the recent contacts, the second only restamps.
    auto recent = [this] {
        QSqlQuery q(c.core->database().db());
        q.exec("SELECT COUNT(*) FROM T_CONTACT WHERE CONTACTSTYLE='recent' AND CONTACT='ann'");
        // Yields -1 when the query returns no row.
        return q.next() ? q.value(0).toInt() : -1;
    };
    EXPECT_EQ(recent(), 1);
    EXPECT_EQ(c.core->directory().recentNode()->children.size(), 1u);
    // A second send to the same peer must neither add a contact row nor add a node.
    type(w, "again");
    w->send();
    sent(2);
    EXPECT_EQ(recent(), 1);
    EXPECT_EQ(c.core->directory().recentNode()->children.size(), 1u);

    // A recent-contacts table that refuses the stamp does not fail the send.
    QSqlQuery(c.core->database().db()).exec("DROP TABLE T_CONTACT");
    type(w, "third");
    w->send();
    EXPECT_EQ(sent(3).size(), 3u);
    EXPECT_EQ(boxes.count(), 0);
}

// A message that did not go out is not shown or kept as sent: the window
// says so and the box keeps the text to be sent again.
TEST_F(ChatWindowTest, AMessageThatWasNotSentIsNeitherShownNorKeptAsSent) {
    signIn();
    windows->openChatWith("ann");
    ChatWindow* toAnn = only();
    ASSERT_TRUE(toAnn);

    // A group far too large for the member field of one record.
    ConversationInfo huge;
    huge.conversationId = kGroupId;
    // Six thousand names of the form "colleague" plus five zero-padded digits, such as
    // "colleague00042". At 14 characters each that is 84,000 characters before separators.
    for (int i = 0; i < 6000; ++i) huge.members << QString("colleague%1").arg(i, 5, 10, QChar('0'));
    ChatWindow* group = windows->makeChatWindow(huge, true);

    struct Case {
        ChatWindow* window;
        kiv::common::TextKey notice;
    };
    type(group, "to everyone");
    // This send is tried while the connection is still open, so its notice comes from the member
    // count alone.
    group->send();
    // The connection is gone without the session having noticed yet.
    c.core->connection().close();
    // This send comes after the close, so it cannot go out.
    type(toAnn, "lost words");
    toAnn->send();
    // Each window must show its own notice text, keep the unsent text in its box, and show no
    // header with the pinned time.
    for (const Case& k : {Case{group, keys::kToomanymembers}, Case{toAnn, keys::kNotsent}}) {
        SCOPED_TRACE(k.notice.key);
        EXPECT_TRUE(paneLines(k.window).contains(conversations().text(k.notice)))
            << paneLines(k.window).toStdString();
        EXPECT_FALSE(k.window->sendBox->toPlainText().isEmpty());
        EXPECT_FALSE(paneLines(k.window).contains("me 03:07:09 PM"));
    }
    EXPECT_EQ(toAnn->sendBox->toPlainText(), "lost words");
    // Neither failed send leaves a history row or a recent contact.
    EXPECT_TRUE(history().empty());
    EXPECT_TRUE(c.core->directory().recentNode()->children.empty());
}

// A window the user closes is freed with everything it made: opening and
// closing a thousand conversations leaves as many widgets as before.
TEST_F(ChatWindowTest, ClosedWindowsAreFreed) {
    signIn();
    // Closed windows are deleted later, so DeferredDelete events are flushed. Three rounds let
    // deletions that post further deletions finish.
    const auto settle = [] {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    };
    const auto cycle = [&](int times) {
        for (int i = 0; i < times; ++i) {
            // Alternates between ann and bob, leaving text in each box before closing.
            windows->openChatWith(i % 2 ? "ann" : "bob");
            ChatWindow* w = only();
            ASSERT_TRUE(w);
            type(w, "x");
            w->close();
            settle();
        }
    };
    cycle(10);  // the first windows make what every later one shares
    // The baseline is taken after the warm-up, so it already includes what the windows share.
    const qsizetype before = QApplication::allWidgets().size();
    // Resident memory is only printed, never asserted.
    const long rssBefore = test::residentKiB(getpid());
    cycle(1000);
    EXPECT_EQ(QApplication::allWidgets().size(), before);
    EXPECT_TRUE(c.core->windows().conversations().isEmpty());
    std::printf("resident memory after 1,000 conversations opened and closed: %+ld KiB\n",
                test::residentKiB(getpid()) - rssBefore);
}

TEST_F(ChatWindowTest, AFloodOfNewConversationsOpensABoundedNumberOfWindows) {
    signIn();
    // Caps open conversation windows at three.
    conversations().maxWindows = 3;
    common::MultChatRecord r;
    r.senderId = "bob";
    r.senderName = "bob";
    r.members = "me\r\n";
    r.text = "spam";
    for (int i = 0; i < 5; ++i) {
        // The ids end in digits 0 to 4, so five distinct conversations arrive.
        r.conversationId = QString("{00000000-0000-0000-0000-00000000000%1}").arg(i).toStdString();
        receive(r);
    }
    EXPECT_EQ(c.core->windows().conversations().size(), 3);
    EXPECT_EQ(history().size(), 5u);  // every message is still kept
}

TEST_F(ChatWindowTest, HistoryButtonOpensTheViewerOnThePeer) {
    signIn();
    windows->openChatWith("ann");
    ChatWindow* w = only();
    type(w, "for the record");
    w->send();
    // Lets queued work run before the viewer is opened; the viewer must then find the one row just
    // sent.
    test::spin(350);
    w->historyButton->click();
    HistoryViewer* viewer = windows->historyViewer();
    ASSERT_TRUE(viewer);
    // The viewer opens already filtered on the window's peer.
    EXPECT_EQ(viewer->userFilter->currentText(), "ann");
    EXPECT_EQ(viewer->model->rowCount(), 1);
}

TEST_F(ChatWindowTest, EnterKeySendsAsTheUserChose) {
    signIn();
    windows->openChatWith("ann");
    ChatWindow* w = only();
    ASSERT_TRUE(w);
    struct Case {
        bool enterSends;
        Qt::KeyboardModifiers mods;
        bool sends;
    };
    // With the setting on, plain Enter and Shift+Enter send and Ctrl+Enter breaks the line. With
    // it off, plain Enter breaks the line and Ctrl+Enter sends.
    const Case cases[] = {{true, Qt::NoModifier, true},
                          {true, Qt::ControlModifier, false},
                          {true, Qt::ShiftModifier, true},
                          {false, Qt::NoModifier, false},
                          {false, Qt::ControlModifier, true}};
    // Running count of records expected so far; each sending case raises it by one.
    std::size_t expected = 0;
    for (const Case& k : cases) {
        c.core->settings().setFlag(settings::kEnterSends, k.enterSends, "me");
        // Cleared every round so that a line break from a previous case does not carry over.
        w->sendBox->clear();
        type(w, "x");
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, k.mods);
        QApplication::sendEvent(w->sendBox, &press);
        if (k.sends) ++expected;
        // For a case that does not send, the wait is already met and the count must stay
        // unchanged.
        EXPECT_EQ(sent(expected).size(), expected) << k.enterSends << " " << k.mods;
        // A key that does not send puts a line break into the box.
        if (!k.sends) {
            // "x" plus the inserted break makes two blocks.
            EXPECT_EQ(w->sendBox->document()->blockCount(), 2);
        }
    }
    // Enter in an empty box is swallowed and sends nothing.
    c.core->settings().setFlag(settings::kEnterSends, true, "me");
    w->sendBox->clear();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w->sendBox, &press);
    // Gives any stray record time to arrive before the count is checked.
    test::spin(100);
    EXPECT_EQ(server.records().size(), expected);
    EXPECT_TRUE(w->sendBox->document()->isEmpty());
}

TEST_F(ChatWindowTest, SendBoxHoldsAtMost1024CharactersAnEmoticonCountingOne) {
    signIn();
    windows->openChatWith("ann");
    ChatWindow* w = only();
    // 1000 'a', then one emoticon counting as one character, then 50 'b' of which 23 fit: 1000 + 1
    // + 23 = 1024.
    type(w, QString(1000, 'a'));
    QTextCursor cursor = w->sendBox->textCursor();
    insertEmoticon(cursor, 3);
    w->sendBox->setTextCursor(cursor);
    type(w, QString(50, 'b'));
    // characterCount includes the document's closing paragraph separator, hence the minus one.
    EXPECT_EQ(w->sendBox->document()->characterCount() - 1, 1024);
    // On the wire the single emoticon character becomes the four characters "/p03".
    EXPECT_EQ(wireText(*w->sendBox->document()), QString(1000, 'a') + "/p03" + QString(23, 'b'));
}

TEST_F(ChatWindowTest, ReceivedMessagesOpenWindowsAsTheSettingsSayAndShowOfflineOnesPlain) {
    signIn();
    QSignalSpy balloons(&c.core->events(), &ClientEvents::balloon);
    // With pop-up off, a new window is created hidden and only notifies.
    c.core->settings().setFlag(settings::kPopUpMessages, false, "me");
    common::ChatRecord r;
    r.senderId = "bob";
    r.senderName = "Bob B";
    r.receiverId = "me";
    r.receiverName = "me";
    r.fontColor = "$0080FF00";
    r.fontName = "Courier";
    r.sendTime = "2026-12-23 09:05:01";
    r.fontSize = 14;
    r.italic = 1;
    // The expected pane below turns "/p60" and "/p07" into pictures, while "/p99" and "/pb," stay
    // literal text.
    r.text = "see /p99 now /p60 and a/pb, /p07";
    receive(r);
    ChatWindow* w = only();
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->isVisible());  // "POPMSG" off: kept hidden for the tray alert
    EXPECT_EQ(w->info().peerId, "bob");
    EXPECT_TRUE(w->isNotifying());
    ASSERT_EQ(balloons.count(), 1);
    // The balloon title is the sender name followed by " says:".
    EXPECT_EQ(balloons[0][0].toString(), "Bob B says:");
    // The balloon body is the first ten characters, "see /p99 n", followed by "......".
    EXPECT_EQ(balloons[0][1].toString(), "see /p99 n......");
    const QChar picture = QChar::ObjectReplacementCharacter;
    EXPECT_EQ(paneLines(w),
              QString("Bob B 09:05:01 AM\nsee /p99 now ") + picture + " and a/pb, " + picture + "\n");
    // The body takes the sender's colour, italic, size 14 and family Courier from the record.
    const QTextCharFormat body = formatOfBlock(w, 1);
    EXPECT_EQ(body.foreground().color(), QColor(0x00, 0xFF, 0x80));
    EXPECT_TRUE(body.fontItalic());
    EXPECT_EQ(body.fontPointSize(), 14);
    EXPECT_EQ(body.fontFamilies().toStringList(), QStringList{"Courier"});

    // The window exists now: no balloon, still hidden; an offline message in
    // black default font with its full date.
    r.offline = 1;
    // The offline header shows the full date, "12-23-06 03:07:09 PM", followed by "(Offline
    // Message)".
    r.sendTime = "2006-12-23 15:07:09";
    // An empty colour and font name and size 0 leave the body black, Arial, 8 point, as checked
    // below.
    r.fontColor.clear();
    r.fontName.clear();
    r.fontSize = 0;
    r.italic = 0;
    r.text = "while you were away";
    receive(r);
    EXPECT_EQ(balloons.count(), 1);
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(paneLines(w).endsWith("Bob B 12-23-06 03:07:09 PM(Offline Message)\nwhile you were away\n"));
    // Blocks 0 and 1 are the first message, block 2 is the offline header, and block 3 is its
    // body.
    const QTextCharFormat offline = formatOfBlock(w, 3);
    EXPECT_EQ(offline.foreground().color(), QColor(0, 0, 0));
    EXPECT_EQ(offline.fontFamilies().toStringList(), QStringList{"Arial"});
    EXPECT_EQ(offline.fontPointSize(), 8);

    const auto rows = history();  // in send-time order: the offline one is older
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].senderId, "bob");
    EXPECT_EQ(rows[1].receiverId, "me");
    // rows[1] is the online message, which carries the later send time.
    EXPECT_FALSE(rows[1].offline);
    EXPECT_TRUE(rows[0].offline);

    // "POPMSG" on and "NOTIFYMSG" off: a new window is shown without a balloon.
    c.core->settings().setFlag(settings::kPopUpMessages, true, "me");
    c.core->settings().setFlag(settings::kNotifyMessages, false, "me");
    // Only the sender changes, so a new window is needed for carl.
    r.senderId = "carl";
    r.offline = 0;
    receive(r);
    ChatWindow* carl = dynamic_cast<ChatWindow*>(c.core->windows().findConversationByPeer("carl"));
    ASSERT_TRUE(carl);
    EXPECT_TRUE(carl->isVisible());
    EXPECT_EQ(balloons.count(), 1);
}

TEST_F(ChatWindowTest, EncryptedTextsTravelEncryptedAndShowPlain) {
    signIn("11111111", true);
    ASSERT_TRUE(c.core->state().encryptMessages);
    windows->openChatWith("ann");
    ChatWindow* w = only();
    type(w, "secret 你好");
    w->send();
    const auto records = sent(1);
    ASSERT_EQ(records.size(), 1u);
    const auto rec = common::ChatRecord::decode(records[0].bytes, c.core->codePage());
    ASSERT_TRUE(rec);
    // The record carries the client's cipher of the typed text under the same code page, while the
    // pane shows the plain text.
    EXPECT_EQ(rec->text, c.core->cipher().encrypt("secret 你好", c.core->codePage()));
    EXPECT_TRUE(paneLines(w).endsWith("\nsecret 你好\n"));
    // History keeps the text exactly as sent, which is the cipher text.
    EXPECT_EQ(history().at(0).message, QString::fromStdString(rec->text));

    // Received cipher text is shown decrypted; the balloon too.
    QSignalSpy balloons(&c.core->events(), &ClientEvents::balloon);
    // Reuses the decoded record, changing only the sender and the text.
    common::ChatRecord in = *rec;
    in.senderId = "bob";
    in.senderName = "bob";
    in.text = c.core->cipher().encrypt("hello there bob", c.core->codePage());
    receive(in);
    auto* bob = dynamic_cast<ChatWindow*>(c.core->windows().findConversationByPeer("bob"));
    ASSERT_TRUE(bob);
    EXPECT_TRUE(paneLines(bob).endsWith("\nhello there bob\n"));
    ASSERT_EQ(balloons.count(), 1);
    // The preview is taken from the decrypted text: ten characters, "hello ther", then "......".
    EXPECT_EQ(balloons[0][1].toString(), "hello ther......");
}

TEST_F(ChatWindowTest, SignedOutWindowsRefuseToSendAndSayWhy) {
    signIn();
    windows->openChatWith("ann");
    ChatWindow* w = only();
    // Flipping the signed-in state alone makes the window read-only, disable Send and append the
    // notice.
    c.core->session().setSignedIn(false);
    EXPECT_TRUE(w->sendBox->isReadOnly());
    EXPECT_FALSE(w->sendButton->isEnabled());
    EXPECT_TRUE(paneLines(w).endsWith(QString(" ") + QChar::ObjectReplacementCharacter +
                                      " You can not send a message because you are not sign in.\n\n"));
    // A message still in the box when the client went away is shown, not sent.
    w->sendBox->setReadOnly(false);
    type(w, "lost?");
    w->send();
    // The unsent text is echoed below the refusal instead of being sent.
    EXPECT_TRUE(
        paneLines(w).endsWith("You can not send this message because you are not sign in.\nlost?\n\n"));
    test::spin(100);
    EXPECT_TRUE(server.records().empty());
    EXPECT_TRUE(history().empty());
}

TEST_F(ChatWindowTest, MultiPersonMessagesCarryTheMembersAndKeepARowEach) {
    signIn();
    // The group gets the pinned id from the fixture's hook.
    windows->openConversation({"ann", "bob"}, WindowOpeners::Conversation::Group);
    ChatWindow* w = only();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->info().conversationId, kGroupId);
    // The title lists the user first, then the members.
    EXPECT_EQ(w->windowTitle(), "Conversation--me,ann,bob");
    type(w, "to both");
    w->send();
    const auto records = sent(1);
    ASSERT_EQ(records.size(), 1u);
    common::MultChatRecord want;
    want.conversationId = kGroupId.toStdString();
    want.senderId = "me";
    want.senderName = "me";
    // The members are CRLF-separated with a trailing CRLF and without the sender. An untouched
    // format sends clBlack, Arial and size 8.
    want.members = "ann\r\nbob\r\n";
    want.fontColor = "clBlack";
    want.fontName = "Arial";
    want.sendTime = "2026-12-23 15:07:09";
    want.fontSize = 8;
    want.text = "to both";
    EXPECT_EQ(records[0].bytes, want.encode(c.core->codePage()));
    // One history row per member, each with receiverName " ".
    auto rows = history();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].receiverId, "ann");
    EXPECT_EQ(rows[0].receiverName, " ");
    EXPECT_EQ(rows[1].receiverId, "bob");

    // A message of another conversation opens its own window: the sender and
    // the listed members without the user.
    common::MultChatRecord in = want;
    in.conversationId = "{FFFFFFFF-0000-0000-0000-000000000001}";
    in.senderId = "carl";
    in.senderName = "carl";
    // The incoming list includes "me". The window drops it and puts the sender first.
    in.members = "me\r\ndan\r\neve\r\nann\r\n";
    receive(in);
    auto* other = dynamic_cast<ChatWindow*>(
        c.core->windows().findConversationById(QString::fromStdString(in.conversationId)));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->info().members, (QStringList{"carl", "dan", "eve", "ann"}));
    // Five participants: the user and two others, then "...".
    EXPECT_EQ(other->windowTitle(), "Conversation--me,carl,dan...");
    // Five entries: the user and the four others.
    EXPECT_EQ(other->memberTree->topLevelItemCount(), 5);
    EXPECT_EQ(other->memberLabel->text(), "Userlist(1/5)");  // the user is online
    rows = history();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].senderId, "carl");
    EXPECT_EQ(rows[2].receiverId, "me");

    // A later message for the first conversation goes into its window.
    in.conversationId = kGroupId.toStdString();
    in.text = "reply";
    receive(in);
    EXPECT_TRUE(paneLines(w).endsWith("\nreply\n"));
    // The reply went into the existing window, so there are still only two windows.
    EXPECT_EQ(c.core->windows().conversations().size(), 2);
}

TEST_F(ChatWindowTest, InvitingNeedsRightFive) {
    // The fifth flag is '0'; all other rights are granted.
    signIn("11110111");
    windows->openChatWith("ann");
    ChatWindow* w = only();
    // The tool panel starts disabled and enables itself after a delay.
    EXPECT_FALSE(w->toolPanel->isEnabled());
    test::spin(350);  // the toolbar answers after a moment
    ASSERT_TRUE(w->toolPanel->isEnabled());
    selection = QStringList{"bob"};
    w->inviteButton->click();
    // The prompter shows the refusal, the picker is never called, and the window keeps an empty
    // conversation id.
    EXPECT_EQ(prompter.texts(), QStringList{"You are not allowed to do this action."});
    EXPECT_TRUE(offered.isEmpty());
    EXPECT_TRUE(w->info().conversationId.isEmpty());
}

TEST_F(ChatWindowTest, InvitingTurnsAOneToOneWindowIntoAMultiPersonOne) {
    signIn();
    windows->openChatWith("ann");
    ChatWindow* w = only();
    selection = QStringList{"bob"};
    w->invite();
    // The picker is told not to offer ann, who is already in the conversation.
    EXPECT_EQ(offered, QStringList{"ann"});
    // Inviting gives the window the pinned group id, clears its peer, and lists ann and then bob
    // as members.
    EXPECT_EQ(w->info().conversationId, kGroupId);
    EXPECT_TRUE(w->info().peerId.isEmpty());
    EXPECT_EQ(w->info().members, (QStringList{"ann", "bob"}));
    EXPECT_EQ(w->windowTitle(), "Conversation--me,ann,bob");
    type(w, "welcome bob");
    w->send();
    const auto records = sent(1);
    ASSERT_EQ(records.size(), 1u);
    // After the conversion, sends go out as "multchat" records.
    EXPECT_EQ(records[0].word(), "multchat");
    // Nothing ticked changes nothing.
    selection = QStringList{};
    // An empty selection leaves the two members as they were.
    w->invite();
    EXPECT_EQ(w->info().members.size(), 2);
}

TEST_F(ChatWindowTest, BroadcastsSendOneChatEachShowOnceAndKeepNothing) {
    signIn();
    windows->openConversation({"ann", "bob", "carl"}, WindowOpeners::Conversation::Broadcast);
    ChatWindow* w = only();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), "Broadcast");
    // A broadcast window hides its tool panel.
    EXPECT_TRUE(w->toolPanel->isHidden());
    type(w, "all hands");
    w->send();
    // One chat record per recipient, in the order they were chosen, each naming its receiver.
    const auto records = sent(3);
    ASSERT_EQ(records.size(), 3u);
    const char* ids[] = {"ann", "bob", "carl"};
    for (int i = 0; i < 3; ++i) {
        const auto r =
            common::ChatRecord::decode(records[static_cast<std::size_t>(i)].bytes, c.core->codePage());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->receiverId, ids[i]);
        EXPECT_EQ(r->receiverName, ids[i]);
        EXPECT_EQ(r->text, "all hands");
    }
    // The pane shows the message once, not once per recipient.
    EXPECT_EQ(paneLines(w), "me 03:07:09 PM\nall hands\n");
    EXPECT_TRUE(history().empty());
    // Broadcasts leave no history rows and add no recent contacts.
    EXPECT_EQ(c.core->directory().recentNode()->children.size(), 0u);
}

TEST_F(ChatWindowTest, OneUserChosenOpensAFreshWindowAndTheMemberListFollowsPresence) {
    signIn();
    windows->openChatWith("ann");
    windows->openChatWith("ann");  // the open one comes forward
    EXPECT_EQ(c.core->windows().conversations().size(), 1);
    // An explicit one-to-one open makes a second window even though a window with ann already
    // exists.
    windows->openConversation({"ann"}, WindowOpeners::Conversation::OneToOne);
    EXPECT_EQ(c.core->windows().conversations().size(), 2);

    ChatWindow* w = dynamic_cast<ChatWindow*>(c.core->windows().conversations().first());
    // Only the user is online out of the two, hence 1/2. Once ann is Busy the label reads 2/2, and
    // her entry shows the state in parentheses and comes first.
    EXPECT_EQ(w->memberLabel->text(), "Userlist(1/2)");
    EXPECT_EQ(w->memberTree->topLevelItem(0)->text(0), "me");
    User* ann = c.core->directory().findUser("ann");
    c.core->directory().updateUserState(*ann, "Busy", "me");
    EXPECT_EQ(w->memberLabel->text(), "Userlist(2/2)");
    EXPECT_EQ(w->memberTree->topLevelItem(0)->text(0), "ann(Busy)");
    EXPECT_EQ(w->memberTree->topLevelItem(1)->text(0), "me");
}

TEST_F(ChatWindowTest, NotificationFlashesAndSoundsEvery51TicksUntilForeground) {
    signIn();
    // Writes a file at Sound/Sent.wav so the sound counter has that path to count plays of.
    test::writeFile(c.home.path() + "/Sound/Sent.wav", "RIFF");
    // With pop-up off, the received message leaves the window hidden and notifying.
    c.core->settings().setFlag(settings::kPopUpMessages, false, "me");
    common::ChatRecord r;
    r.senderId = "ann";
    r.senderName = "ann";
    r.text = "ping";
    receive(r);
    ChatWindow* w = only();
    ASSERT_TRUE(w->isNotifying());
    const auto sounds = [this] {
        return c.sounds->count(QString::fromStdString(c.home.path()) + "/Sound/Sent.wav");
    };
    // Each tick is 100 ms on the sounds' clock too.
    qint64 now = 0;
    // The sounds' clock follows `now`, which each tick advances by 100 ms.
    c.core->sounds().setClock([&now] { return now; });
    const auto tick = [&] {
        now += 100;
        w->notifyTick();
    };
    // The first tick plays the sound, the next 50 do not, and the 52nd plays again, 51 × 100 =
    // 5100 ms after the first.
    tick();
    EXPECT_EQ(sounds(), 1);
    for (int i = 0; i < 50; ++i) tick();
    EXPECT_EQ(sounds(), 1);
    tick();
    EXPECT_EQ(sounds(), 2);
    // The option "Play sound when a message is received" silences it.
    c.core->settings().setFlag(settings::kMessageSound, false, "me");
    // A full cycle of 51 ticks with the option off plays nothing.
    for (int i = 0; i < 51; ++i) tick();
    EXPECT_EQ(sounds(), 2);
}

TEST_F(ChatWindowTest, EmoticonPickerOffersSixtyFacesAndPutsOneAtTheCaret) {
    signIn();
    windows->openChatWith("ann");
    ChatWindow* w = only();
    // The window is shown before the picker is opened.
    w->show();
    type(w, "ab");
    QTextCursor cursor = w->sendBox->textCursor();
    // Puts the caret between "a" and "b".
    cursor.setPosition(1);
    w->sendBox->setTextCursor(cursor);
    w->emoticonButton->click();
    ASSERT_TRUE(w->picker());
    ASSERT_EQ(w->picker()->buttons.size(), 60);
    // Index 59 is the last of the sixty buttons.
    w->picker()->buttons.at(59)->click();
    // The picker closes itself after a face is chosen.
    EXPECT_TRUE(waitFor([w] { return w->picker() == nullptr; }));
    // Face 59 lands at the caret, between "a" and "b", and travels as "/p59".
    EXPECT_EQ(wireText(*w->sendBox->document()), "a/p59b");
}

}  // namespace
}  // namespace kiv::client
