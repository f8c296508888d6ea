// The details and password dialog, against a listener that keeps what the
// client writes, and once end to end against the real server.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>

#include "ClientTestSupport.h"
#include "UiTestSupport.h"
#include "client/ui/ClientWindows.h"
#include "client/ui/DetailsDialog.h"
#include "client/ui/MainWindow.h"
#include "common/TextKeys.h"

namespace kiv::client {
namespace {

using test::waitFor;

// A server of our own on loopback: answers the first bytes with `welcome`
// and keeps every record the client writes after that.
class KeepingServer {
  public:
    // Serves one client. Whatever the first read holds is answered with the welcome bytes and not
    // parsed; later bytes are parsed as records from the server's side.
    explicit KeepingServer(common::Bytes welcome) : m_welcome(std::move(welcome)) {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            m_socket = m_server.nextPendingConnection();
            QObject::connect(m_socket, &QTcpSocket::readyRead, [this] {
                const QByteArray bytes = m_socket->readAll();
                if (!m_welcomed) {
                    m_welcomed = true;
                    m_socket->write(reinterpret_cast<const char*>(m_welcome.data()),
                                    static_cast<qint64>(m_welcome.size()));
                    return;
                }
                common::ByteView input(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                       static_cast<std::size_t>(bytes.size()));
                common::RawRecord r;
                // m_reader keeps a partial record between reads, so a record split across
                // readyRead calls is parsed once it is complete; r is reset so one record's fields
                // cannot leak into the next.
                while (m_reader.read(input, r) == common::RecordReader::Status::Record) {
                    // Only records carrying word info are kept, since of() reads r.info->id.
                    if (r.info) records.push_back(r);
                    r = {};
                }
            });
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    // The records of one word the client wrote.
    std::vector<common::RawRecord> of(common::Command c) const {
        std::vector<common::RawRecord> out;
        for (const auto& r : records)
            if (r.info->id == c) out.push_back(r);
        return out;
    }
    std::vector<common::RawRecord> records;

  private:
    common::Bytes m_welcome;
    QTcpServer m_server;
    QTcpSocket* m_socket = nullptr;
    bool m_welcomed = false;
    common::RecordReader m_reader{common::Side::Server};
};

class DetailsDialogTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(c.core->create());
        // The welcome grants all eight rights and carries a directory of ann and bob:
        // tab-separated fields, each line ending in CR LF.
        common::SucLogRecord welcome;
        welcome.displayName = "Ann";
        welcome.rights = "11111111";
        QStringList own = test::directoryLine("ann", "1", "Sales", "Female").split('\t');
        // Fields 2, 14 and 15 of ann's line are overwritten; the dialog later shows them as first
        // name, city and birthday.
        own[2] = "Ann";
        own[14] = "Paris";
        own[15] = "1990-12-25";
        welcome.directoryText = own.join('\t').toStdString() + "\r\n" +
                                test::directoryLine("bob", "1", "Sales").toStdString() + "\r\n";
        server = std::make_unique<KeepingServer>(welcome.encode());
        // The keeping server answers the first bytes with the welcome, which completes the
        // sign-in.
        c.core->session().signIn("ann", "pw1", ServerEndpoint{"127.0.0.1", server->port(), {}});
        ASSERT_TRUE(waitFor([&] { return c.core->state().signedIn; }));
    }
    std::unique_ptr<DetailsDialog> dialog(DetailsDialog::Use use, const QString& userId,
                                          bool mayEdit = true) {
        return std::make_unique<DetailsDialog>(use, c.core->directory().findUser(userId), mayEdit,
                                               c.core->session(), c.core->codePage(), c.core->texts(),
                                               prompter);
    }
    test::TestClient c;
    test::RecordingPrompter prompter;
    std::unique_ptr<KeepingServer> server;
};

TEST_F(DetailsDialogTest, PasswordPageRefusesBeforeSendingAndSendsTheNewPassword) {
    struct Case {
        const char* old;
        const char* first;
        const char* second;
        // A non-empty box must be the only one shown, and the dialog stays open; an empty one
        // means the dialog closed and sent.
        const char* box;  // "" when sent
    } cases[] = {
        {"wrong", "new1", "new1", "Old password does not match."},
        {"pw1", "new1", "new2", "The two new passwords do not match."},
        {"pw1", "12345678", "12345678",
         "The password is too long. A password for signing in can have at most 7 characters."},
        {"pw1", "n'1", "n'1", ""},
    };
    // Each case gets a fresh dialog, and only the last passes every check, so exactly one chgpass
    // reaches the server.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.first);
        auto d = dialog(DetailsDialog::Use::Password, "");
        EXPECT_EQ(d->windowTitle(), "Change Password");
        EXPECT_EQ(d->size(), QSize(275, 205));
        d->show();
        d->oldPasswordEdit->setText(k.old);
        d->newPasswordEdit->setText(k.first);
        d->newPasswordAgainEdit->setText(k.second);
        prompter.boxes.clear();
        d->ok();
        test::spin(100);
        EXPECT_EQ(prompter.texts(), *k.box ? QStringList{k.box} : QStringList{});
        EXPECT_EQ(d->isVisible(), *k.box != 0);
        // A wrong old password clears all three fields, not only the old one.
        if (QString(k.old) == "wrong") {
            EXPECT_TRUE(d->oldPasswordEdit->text().isEmpty() && d->newPasswordEdit->text().isEmpty() &&
                        d->newPasswordAgainEdit->text().isEmpty());
        }
    }
    const auto sent = server->of(common::Command::ChgPass);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(common::ChgPassRecord::decode(sent[0].bytes), (common::ChgPassRecord{"ann", "n'1"}));
    // The keeping server never confirms, so the stored password stays the old one.
    EXPECT_EQ(c.core->state().ownPassword, "pw1");  // until the echo
}

TEST_F(DetailsDialogTest, OwnDetailsAreSentOnlyWithTheRightAndWhenEveryValueFits) {
    {
        // With editing not allowed, ok() sends nothing; the single chgInfo counted below comes
        // from the later dialog.
        auto d =
            dialog(DetailsDialog::Use::Own, "ann", false);  // no right 7: typing is allowed, nothing goes out
        // For one's own details gender is a choice box, loaded from the directory's "Female".
        EXPECT_TRUE(d->genderEdit->isHidden());
        EXPECT_EQ(d->genderBox->currentText(), "Female");
        d->cityEdit->setText("Rome");
        d->ok();
    }
    auto d = dialog(DetailsDialog::Use::Own, "ann");
    d->show();
    EXPECT_EQ(d->firstNameEdit->text(), "Ann");
    EXPECT_TRUE(d->userNameEdit->isReadOnly());
    EXPECT_FALSE(d->firstNameEdit->isReadOnly());
    struct Refusal {
        QLineEdit* edit;
        QString value;
        const char* box;
    } refusals[] = {
        {d->firstNameEdit, QString(31, 'x'), "First Name is too long: at most 30 characters."},
        {d->remarkEdit, QString(86, QChar(0x4F60)),
         "Remark is too long: at most 255 characters."},  // 258 bytes
        {d->birthdayEdit, "soon",
         "The birthday is not a date. Write it as year-month-day, for example 1990-12-25."},
    };
    // Each refusal is tried alone and the field is restored afterwards, so each check meets one
    // limit. The remark limit counts bytes: 86 characters of 3 bytes each exceed 255.
    for (const Refusal& r : refusals) {
        const QString before = r.edit->text();
        r.edit->setText(r.value);
        prompter.boxes.clear();
        d->ok();
        EXPECT_EQ(prompter.texts(), QStringList{r.box});
        EXPECT_TRUE(d->isVisible());
        // Focus moves to the refused field, but it can be checked only while the dialog is the
        // active window.
        EXPECT_TRUE(r.edit->hasFocus() || !d->isActiveWindow());
        r.edit->setText(before);
    }
    d->firstNameEdit->setText("Anne-Marie O'Neil");
    // A month/day/year birthday is accepted and sent as year-month-day, 1990-12-25.
    d->birthdayEdit->setText("12/25/1990");
    // Index 0 of the gender box is "Male", as the sent record shows.
    d->genderBox->setCurrentIndex(0);
    d->ok();
    test::spin(100);
    EXPECT_FALSE(d->isVisible());
    const auto sent = server->of(common::Command::ChgInfo);
    ASSERT_EQ(sent.size(), 1u);
    const auto info = common::ChgInfoRecord::decode(sent[0].bytes);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->userId, "ann");
    EXPECT_EQ(info->firstName, "Anne-Marie O'Neil");
    EXPECT_EQ(info->gender, "Male");
    // Untouched fields go out as loaded: the city is still Paris, and the Rome typed into the
    // dialog without the right never left.
    EXPECT_EQ(info->city, "Paris");
    EXPECT_EQ(info->birthday, "1990-12-25");
}

TEST_F(DetailsDialogTest, ColleaguesAreReadOnlyAndAFailedWriteClosesTheConnection) {
    auto d = dialog(DetailsDialog::Use::Colleague, "bob");
    EXPECT_TRUE(d->genderBox->isHidden());
    EXPECT_EQ(d->genderEdit->text(), "Male");
    for (QLineEdit* e : d->findChildren<QLineEdit*>()) EXPECT_TRUE(e->isReadOnly());
    d->ok();
    // Accepts either no records at all or none of the chgInfo word.
    EXPECT_TRUE(server->records.empty() || server->of(common::Command::ChgInfo).empty());

    // The connection is gone: the write fails, the connection is closed and the box says so.
    c.core->connection().close();
    auto p = dialog(DetailsDialog::Use::Password, "");
    p->show();
    p->oldPasswordEdit->setText("pw1");
    p->newPasswordEdit->setText("x");
    p->newPasswordAgainEdit->setText("x");
    prompter.boxes.clear();
    p->ok();
    // With the connection closed the write fails: the dialog closes after one box and the
    // connection stays Idle.
    EXPECT_EQ(prompter.texts(), QStringList{"Fail to update."});
    EXPECT_FALSE(p->isVisible());
    EXPECT_EQ(c.core->connection().state(), Connection::State::Idle);
}

TEST(DetailsEndToEndTest, ChangedDetailsAndPasswordComeBackAndTheNewPasswordSignsIn) {
    test::DemoServer server;
    ASSERT_TRUE(server.start());
    test::TestClient c;
    ASSERT_TRUE(c.core->create());
    test::RecordingPrompter prompter;
    MainWindow frm(*c.core, prompter);
    ClientWindows windows(*c.core, prompter, &frm);
    frm.setWindowOpeners(&windows);
    c.core->session().signIn("alice", "alice1", ServerEndpoint{"127.0.0.1", server.port(), {}});
    ASSERT_TRUE(waitFor([&] { return c.core->state().signedIn; }));
    // Replaces the dialog's modal run: fills the password fields or the city by window title, then
    // presses OK.
    windows.runDetailsDialog = [](DetailsDialog& d) {
        d.show();
        if (d.windowTitle() == "Change Password") {
            d.oldPasswordEdit->setText("alice1");
            d.newPasswordEdit->setText("alice2");
            d.newPasswordAgainEdit->setText("alice2");
        } else {
            d.cityEdit->setText("Lyon");
        }
        d.ok();
    };
    frm.signedInMenus.items.at("View Change My Details")->trigger();
    // The city changes in the directory only when the server echoes the new details back.
    ASSERT_TRUE(waitFor([&] { return c.core->directory().findUser("alice")->city == "Lyon"; }));
    frm.signedInMenus.items.at("Change Password")->trigger();
    // ownPassword follows only the server's confirmation.
    ASSERT_TRUE(waitFor([&] { return c.core->state().ownPassword == "alice2"; }));
    // One confirmation box per change, in order, with texts from the core's text table.
    EXPECT_EQ(prompter.texts(), (QStringList{c.core->text(keys::kChgDetails), c.core->text(keys::kChgPassWD)}));
    test::ProtocolClient again(server.port());
    // A fresh raw sign-in with the new password proves the server stored it.
    EXPECT_TRUE(again.signIn("alice", "alice2"));
}

}  // namespace
}  // namespace kiv::client
