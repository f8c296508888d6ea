// Conversations between our clients and raw protocol clients through the
// real server: the records exactly as the server relays them, and what our
// windows show and keep.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDeadlineTimer>
#include <QMenu>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>

#include "ClientTestSupport.h"
#include "PersonSupport.h"
#include "UiTestSupport.h"
#include "client/ui/ChatWindow.h"
#include "client/ui/ClientWindows.h"
#include "client/ui/MainWindow.h"
#include "client/ui/MessageText.h"
#include "common/MessageRecords.h"

namespace kiv::client {
namespace {

using test::await;
using test::kNow;
using test::kSendTime;
using test::Person;
using test::waitFor;

// Inserts at a copy of the send box's cursor and sets that cursor back, so a later textCursor()
// call continues after this text; the emoticon insertion below relies on that to land after "Hi".
void type(ChatWindow* w, const QString& text) {
    QTextCursor cursor = w->sendBox->textCursor();
    cursor.insertText(text);
    w->sendBox->setTextCursor(cursor);
}

// Builds the chat record alice's client sends when no style is changed: black Arial at size 8,
// with the fixed time kSendTime. The broadcast test compares it byte for byte with what the client
// wrote, so these defaults must match the client's own.
common::ChatRecord chatFromAlice(const std::string& to, const std::string& toName, const std::string& text) {
    common::ChatRecord r;
    r.senderId = "alice";
    r.senderName = "alice";
    r.receiverId = to;
    r.receiverName = toName;
    r.fontColor = "clBlack";
    r.fontName = "Arial";
    r.sendTime = kSendTime;
    r.fontSize = 8;
    r.text = text;
    return r;
}

TEST(ConversationIntegrationTest, OneToOneMessagesTravelExactlyWithAndWithoutEncryption) {
    // Runs the whole exchange twice, once with the server's EncryptMsg on and once off; each pass
    // starts its own server and clients, so nothing carries over between passes.
    for (const bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "EncryptMsg=1" : "EncryptMsg=0");
        test::DemoServer server(encrypt ? "EncryptMsg=1\n" : "EncryptMsg=0\n");
        ASSERT_TRUE(server.start());
        Person alice, bob;
        ASSERT_TRUE(alice.signIn(server, "alice", "alice1"));
        ASSERT_TRUE(bob.signIn(server, "bob", "bob1"));
        // The client takes this flag from the server's setting, and it decides whether the
        // expected record below carries cipher text.
        EXPECT_EQ(alice.c.core->state().encryptMessages, encrypt);
        test::ProtocolClient carol(server.port());
        ASSERT_TRUE(carol.signIn("carol", "carol1"));

        // Every style and colour, an emoticon, a line break, quotes and Chinese.
        alice.windows->openChatWith("carol");
        ChatWindow* w = alice.byPeer("carol");
        ASSERT_TRUE(w);
        type(w, "Hi");
        QTextCursor cursor = w->sendBox->textCursor();
        insertEmoticon(cursor, 12);
        cursor.insertText("there, \"quoted\" and 'single' 你好");
        cursor.insertBlock();
        cursor.insertText("second line");
        w->fontBox->setCurrentText("Arial");
        w->sizeBox->setCurrentText("16");
        w->colorBox->setCurrentText("Teal");
        w->boldButton->click();
        w->italicButton->click();
        w->underlineButton->click();
        w->send();
        // The text as it goes on the wire: emoticon 12 becomes "/p12" and the paragraph break
        // becomes CR LF. Font, size, colour and the three styles travel in the record's own
        // fields, not in the text.
        const std::string plain = "Hi/p12there, \"quoted\" and 'single' 你好\r\nsecond line";
        common::ChatRecord want = chatFromAlice("carol", "carol", plain);
        want.fontColor = "clTeal";
        want.fontSize = 16;
        want.bold = want.italic = want.underline = 1;
        // Only the text field is ciphered, with alice's cipher and code page; every other field
        // stays as set above.
        if (encrypt) want.text = alice.c.core->cipher().encrypt(plain, alice.cp());
        const auto got = await(carol, "chat");
        ASSERT_TRUE(got);
        // Comparing the whole encoded record checks field order, every style field and the cipher
        // in one step.
        EXPECT_EQ(got->bytes, want.encode(alice.cp()));

        // Carol answers; alice's open window shows it as plain text.
        common::ChatRecord reply = want;
        reply.senderId = "carol";
        reply.senderName = "carol";
        reply.receiverId = "alice";
        reply.receiverName = "alice";
        // Carol is a raw client, so she must cipher the text herself, here with alice's cipher.
        // The text ends with the code "/p05", so the wait below matches only the part before it.
        reply.text =
            encrypt ? alice.c.core->cipher().encrypt("thanks 谢谢 /p05", alice.cp()) : "thanks 谢谢 /p05";
        ASSERT_TRUE(carol.send(reply.encode(alice.cp())));
        ASSERT_TRUE(waitFor([w] { return w->conversationPane->toPlainText().contains("thanks 谢谢 "); }));

        // Between two of our clients: bob's window opens with the text as typed.
        alice.windows->openChatWith("bob");
        ChatWindow* toBob = alice.byPeer("bob");
        type(toBob, "hello bob \"it's\" 你好");
        toBob->send();
        ASSERT_TRUE(waitFor([&bob] { return bob.byPeer("alice") != nullptr; }));
        ChatWindow* atBob = bob.byPeer("alice");
        ASSERT_TRUE(
            waitFor([atBob] { return atBob->conversationPane->toPlainText().contains("hello bob"); }));
        // The pane shows a header with sender and time, then the text; quotes, apostrophe and
        // Chinese arrive unchanged.
        EXPECT_EQ(atBob->conversationPane->toPlainText(), "alice 09:30:00 AM\nhello bob \"it's\" 你好\n");
        // Bob's history holds exactly one row for the conversation, and shownText turns its stored
        // message back into what alice typed.
        const auto rows = bob.c.core->history().rows("bob", "alice", 0, 10);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(bob.c.core->conversations().shownText(rows[0].message), "hello bob \"it's\" 你好");
    }
}

TEST(ConversationIntegrationTest, AMessageForASignedOutUserArrivesAtTheNextSignIn) {
    test::DemoServer server;
    ASSERT_TRUE(server.start());
    Person alice;
    ASSERT_TRUE(alice.signIn(server, "alice", "alice1"));
    alice.windows->openChatWith("dave");
    ChatWindow* w = alice.byPeer("dave");
    type(w, "read this when you are back");
    w->send();
    // Gives the chat time to reach the server while dave is signed out, so it is delivered as an
    // offline message at his sign-in.
    test::spin(300);

    Person dave;
    ASSERT_TRUE(dave.signIn(server, "dave", "dave1"));
    ASSERT_TRUE(waitFor([&dave] { return dave.byPeer("alice") != nullptr; }));
    ChatWindow* atDave = dave.byPeer("alice");
    // Three blocks are header, text and the empty block after the final line break; the window can
    // appear before its text does.
    ASSERT_TRUE(waitFor([atDave] { return atDave->conversationPane->document()->blockCount() >= 3; }));
    EXPECT_EQ(atDave->conversationPane->toPlainText(),
              "alice 12-13-26 09:30:00 AM(Offline Message)\nread this when you are back\n");
    const auto rows = dave.c.core->history().rows("dave", "alice", 0, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].offline);
}

// A database that stops taking writes after the sign-in (a full disk): the
// next sign-in still completes, the failure is told once, and a "chat" that
// arrives afterwards is shown.
TEST(ConversationIntegrationTest, AReadOnlyDatabaseDoesNotSilenceTheClient) {
    test::DemoServer server;
    ASSERT_TRUE(server.start());
    Person bob;
    ASSERT_TRUE(bob.signIn(server, "bob", "bob1"));
    QSqlQuery readOnly(bob.c.core->database().db());
    // query_only makes SQLite refuse every write on this connection from here on, while reads
    // still work.
    ASSERT_TRUE(readOnly.exec("PRAGMA query_only = ON"));
    // Counts message boxes from this point, so the total below covers the sign-in and both later
    // chats.
    QSignalSpy boxes(&bob.c.core->events(), &ClientEvents::messageBox);

    // Signing in again makes the client write to its database, which now fails; the wait checks
    // sign-in still completes.
    bob.c.core->session().stopConnection();
    bob.c.core->session().signIn("bob", "bob1", ServerEndpoint{"127.0.0.1", server.port(), {}});
    ASSERT_TRUE(waitFor([&bob] { return bob.c.core->state().signedIn; }));
    test::ProtocolClient alice(server.port());
    ASSERT_TRUE(alice.signIn("alice", "alice1"));
    ASSERT_TRUE(alice.send(chatFromAlice("bob", "bob", "still here").encode(bob.cp())));
    ASSERT_TRUE(waitFor([&bob] { return bob.byPeer("alice") != nullptr; }));
    ChatWindow* w = bob.byPeer("alice");
    ASSERT_TRUE(waitFor([w] { return w->conversationPane->toPlainText().contains("still here"); }));
    // At least one fault is recorded, yet only one box is shown for it.
    EXPECT_GE(bob.c.core->faults().count(), 1);
    EXPECT_EQ(boxes.size(), 1);

    // A settings table that can no longer be read: a new conversation still opens.
    QSqlQuery broken(bob.c.core->database().db());
    // Writes are allowed again only so the settings table can be dropped; reads of T_INI then
    // fail, a second kind of fault.
    ASSERT_TRUE(broken.exec("PRAGMA query_only = OFF"));
    ASSERT_TRUE(broken.exec("DROP TABLE T_INI"));
    test::ProtocolClient carol(server.port());
    ASSERT_TRUE(carol.signIn("carol", "carol1"));
    common::ChatRecord fromCarol = chatFromAlice("bob", "bob", "and here");
    fromCarol.senderId = fromCarol.senderName = "carol";
    ASSERT_TRUE(carol.send(fromCarol.encode(bob.cp())));
    ASSERT_TRUE(waitFor([&bob] { return bob.byPeer("carol") != nullptr; }));
    ChatWindow* second = bob.byPeer("carol");
    ASSERT_TRUE(waitFor([second] { return second->conversationPane->toPlainText().contains("and here"); }));
    EXPECT_EQ(boxes.size(), 1);  // told once
}

TEST(ConversationIntegrationTest, MultiPersonChatAndAnInvitation) {
    test::DemoServer server;
    ASSERT_TRUE(server.start());
    Person alice, bob;
    ASSERT_TRUE(alice.signIn(server, "alice", "alice1"));
    ASSERT_TRUE(bob.signIn(server, "bob", "bob1"));
    test::ProtocolClient carol(server.port());
    ASSERT_TRUE(carol.signIn("carol", "carol1"));

    // Alice's client generates the conversation id; it travels in every multchat and is how bob's
    // client matches windows.
    alice.windows->openConversation({"bob", "carol"}, WindowOpeners::Conversation::Group);
    ChatWindow* w = alice.last();
    ASSERT_TRUE(w);
    const QString id = w->info().conversationId;
    type(w, "three of us /p01");
    w->send();
    common::MultChatRecord want;
    want.conversationId = id.toStdString();
    want.senderId = "alice";
    want.senderName = "alice";
    // Members are the recipients other than the sender, each followed by CR LF.
    want.members = "bob\r\ncarol\r\n";
    want.fontColor = "clBlack";
    want.fontName = "Arial";
    want.sendTime = kSendTime;
    want.fontSize = 8;
    // The demo server runs with encryption on, so the expected text is ciphered.
    want.text = alice.c.core->cipher().encrypt("three of us /p01", alice.cp());  // the demo server encrypts
    auto got = await(carol, "multchat");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, want.encode(alice.cp()));

    // Bob's client opens the conversation with alice and carol; his answer
    // reaches alice's window for the same id.
    ASSERT_TRUE(waitFor([&] { return bob.byId(id) != nullptr; }));
    ChatWindow* atBob = bob.byId(id);
    // On bob's side the members are the others, alice and carol, while the title lists bob first
    // and then them.
    EXPECT_EQ(atBob->info().members, (QStringList{"alice", "carol"}));
    EXPECT_EQ(atBob->windowTitle(), "Conversation--bob,alice,carol");
    type(atBob, "hi both");
    atBob->send();
    ASSERT_TRUE(waitFor([w] { return w->conversationPane->toPlainText().contains("hi both"); }));
    // Bob's answer lands in alice's existing window for the same id instead of opening a second
    // one.
    EXPECT_EQ(alice.c.core->windows().conversations().size(), 1);
    // Drains bob's answer from carol's socket, so the next await reads the invitation's record
    // rather than this one.
    ASSERT_TRUE(await(carol, "multchat"));

    // Inviting carol into alice's one-to-one window with bob.
    alice.windows->openChatWith("bob");
    ChatWindow* oneToOne = alice.byPeer("bob");
    ASSERT_TRUE(oneToOne);
    // invite() takes the people to add from this list, here only carol.
    alice.invite = QStringList{"carol"};
    oneToOne->invite();
    // Inviting turns the one-to-one window into a group with a fresh id, distinct from the first
    // group's.
    const QString newId = oneToOne->info().conversationId;
    ASSERT_FALSE(newId.isEmpty());
    EXPECT_NE(newId, id);
    type(oneToOne, "joining carol");
    oneToOne->send();
    got = await(carol, "multchat");
    ASSERT_TRUE(got);
    const auto rec = common::MultChatRecord::decode(got->bytes, alice.cp());
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->conversationId, newId.toStdString());
    EXPECT_EQ(rec->members, "bob\r\ncarol\r\n");
    ASSERT_TRUE(waitFor([&] { return bob.byId(newId) != nullptr; }));
    // Bob now has two windows: the first group and the one the invitation created.
    EXPECT_EQ(bob.c.core->windows().conversations().size(), 2);
}

TEST(ConversationIntegrationTest, ABroadcastIsOneChatForEachOfThreeUsers) {
    test::DemoServer server("EncryptMsg=0\n");
    ASSERT_TRUE(server.start());
    Person alice;
    ASSERT_TRUE(alice.signIn(server, "alice", "alice1"));
    struct Raw {
        const char* id;
        const char* password;
        const char* name;
        std::unique_ptr<test::ProtocolClient> client;
    } raws[] = {{"carol", "carol1", "carol", nullptr},
                {"erin", "erin1", "erin", nullptr},
                {"frank", "frank1", "frank", nullptr}};
    for (Raw& r : raws) {
        r.client = std::make_unique<test::ProtocolClient>(server.port());
        ASSERT_TRUE(r.client->signIn(r.id, r.password));
    }
    // A broadcast window: one text goes out as a separate chat to each listed user.
    alice.windows->openConversation({"carol", "erin", "frank"}, WindowOpeners::Conversation::Broadcast);
    ChatWindow* w = alice.last();
    type(w, "the building closes at noon");
    w->send();
    for (Raw& r : raws) {
        const auto got = await(*r.client, "chat");
        ASSERT_TRUE(got) << r.id;
        // Each recipient gets a one-to-one chat addressed by its own id and name and otherwise
        // identical; EncryptMsg=0 keeps the text plain.
        EXPECT_EQ(got->bytes, chatFromAlice(r.id, r.name, "the building closes at noon").encode(alice.cp()));
        EXPECT_FALSE(r.client->readWord("chat", 200));  // one copy each; presence may still come
    }
    EXPECT_EQ(w->conversationPane->toPlainText(), "alice 09:30:00 AM\nthe building closes at noon\n");
    // The broadcast shows in alice's window but leaves no row in her history.
    EXPECT_EQ(alice.c.core->history().count("alice", {}), 0);
}

TEST(ConversationIntegrationTest, ADepartmentMessageFromTheGroupMenuNeedsNoRight) {
    test::DemoServer server("EncryptMsg=0\n");
    ASSERT_TRUE(server.start());
    Person grace;  // rights "01000000": neither invitation nor broadcast
    ASSERT_TRUE(grace.start());
    // The main window gets grace's window openers before sign-in, so its department menu opens
    // conversations through them.
    MainWindow main(*grace.c.core, grace.prompter);
    main.setWindowOpeners(grace.windows.get());
    ASSERT_TRUE(grace.signIn(server, "grace", "grace1"));
    std::unique_ptr<test::ProtocolClient> engineers[3];
    const char* ids[] = {"bob", "carol", "dave"};
    for (int i = 0; i < 3; ++i) {
        engineers[i] = std::make_unique<test::ProtocolClient>(server.port());
        ASSERT_TRUE(engineers[i]->signIn(ids[i], std::string(ids[i]) + "1"));
    }
    QTreeView* tree = main.departmentView;
    QModelIndex engineering;
    // Matches by prefix, since the row's caption can carry more than the department name.
    for (int r = 0; r < tree->model()->rowCount(); ++r)
        if (tree->model()->index(r, 0).data().toString().startsWith("Engineering"))
            engineering = tree->model()->index(r, 0);
    ASSERT_TRUE(engineering.isValid());
    // Triggers broadcast first, then the group message, which fixes their order in the
    // conversation list below: broadcast at 0, group at 1.
    for (const char* command : {"Broadcast a Message...", "Send an Instant Message..."}) {
        QMenu* menu = main.prepareContextMenu(tree, engineering);
        ASSERT_EQ(menu, main.departmentMenu);
        for (QAction* a : menu->actions())
            if (a->text() == command) a->trigger();
    }
    ASSERT_EQ(grace.c.core->windows().conversations().size(), 2);
    ChatWindow* broadcast = dynamic_cast<ChatWindow*>(grace.c.core->windows().conversations().at(0));
    ChatWindow* group = dynamic_cast<ChatWindow*>(grace.c.core->windows().conversations().at(1));
    EXPECT_EQ(broadcast->info().kind(), ConversationKind::Broadcast);
    EXPECT_EQ(group->info().kind(), ConversationKind::Group);
    EXPECT_EQ(group->info().members, (QStringList{"bob", "carol", "dave"}));
    type(broadcast, "team lunch");
    broadcast->send();
    type(group, "who is in?");
    group->send();
    // Each engineer reads the broadcast as a chat and the group text as a multchat.
    for (auto& e : engineers) {
        const auto chat = await(*e, "chat");
        ASSERT_TRUE(chat);
        EXPECT_EQ(common::ChatRecord::decode(chat->bytes, grace.cp())->text, "team lunch");
        const auto mult = await(*e, "multchat");
        ASSERT_TRUE(mult);
        EXPECT_EQ(common::MultChatRecord::decode(mult->bytes, grace.cp())->text, "who is in?");
    }
    // No box means neither command was refused for grace's missing rights.
    EXPECT_TRUE(grace.prompter.boxes.empty());
}

}  // namespace
}  // namespace kiv::client
