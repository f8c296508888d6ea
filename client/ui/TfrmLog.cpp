/*
 * Builds a modal sign-in dialog, fills it from stored settings and, on Sign In, checks the input,
 * stores the remember-password choice and accepts with a ServerEndpoint for the caller to read.
 * The constructor creates the widgets and layouts, wires the signals, calls FormCreate to load the
 * settings, then collapses to the compact layout. showEvent applies the tag's behaviour once, on
 * the first show. btnLogClick can be reached from the button, from Enter in the password box or
 * from the single-shot timer for automatic sign-in, and every refusal returns before any setting
 * is written.
 */
#include "client/ui/TfrmLog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/core/TdmMain.h"
#include "client/ui/Prompter.h"

namespace kiv::client {

namespace {

// Accepts "1", "-1" or "true" in any case, ignoring surrounding spaces; anything else reads as
// false, so " 1 " is true and "on" is false.
bool readBoolText(const QString& s) {
    const QString t = s.trimmed();
    return t == "1" || t == "-1" || t.compare("true", Qt::CaseInsensitive) == 0;
}

// A port typed into a box: a whole number from 1 to 65535.
std::optional<quint16> parsePort(const QString& text) {
    bool ok = false;
    const uint v = text.trimmed().toUInt(&ok);
    // toUInt fails on blank, signed or non-numeric text, so " 8080 " gives 8080 while "0", "-1",
    // "abc" and "70000" all give nullopt.
    if (!ok || v == 0 || v > 65535) return std::nullopt;
    return static_cast<quint16>(v);
}

QPushButton* plainButton(const QString& caption, QWidget* parent) {
    auto* b = new QPushButton(caption, parent);
    b->setAutoDefault(false);  // Enter is handled by the edits themselves
    return b;
}

}  // namespace

TfrmLog::TfrmLog(TdmMain& dm, Prompter& prompter, int tag, QWidget* parent)
    : QDialog(parent), m_dm(dm), m_prompter(prompter), m_tag(tag) {
    setWindowTitle("Kiv Client Login");
    setModal(true);
    setObjectName("TfrmLog");

    edtUserID = new QLineEdit(this);
    edtPassWd = new QLineEdit(this);
    edtPassWd->setEchoMode(QLineEdit::Password);
    cbRemPass = new QCheckBox("Remember my password", this);
    edtServer = new QLineEdit(this);
    edtPort = new QLineEdit(this);
    btnAdvSetup = plainButton("Connection", this);
    btnLog = plainButton("Sign In", this);
    btnCancel = plainButton("Cancel", this);
    cbProxy = new QCheckBox("Use Proxy Server", this);
    edtProxyAdd = new QLineEdit(this);
    edtProxyPort = new QLineEdit(this);
    cbbProxyStyle = new QComboBox(this);
    cbbProxyStyle->addItems({"SOCKS4", "SOCKS4A", "SOCKS5"});
    // Index 2 (SOCKS5) stays selected when the stored ProxyStyle matches no entry; btnLogClick
    // maps indices to versions in this same order.
    cbbProxyStyle->setCurrentIndex(2);
    edtProxyUser = new QLineEdit(this);
    edtProxyPass = new QLineEdit(this);
    edtProxyPass->setEchoMode(QLineEdit::Password);
    // Clears the object name of each of the eight edits except the user box; the three lines below
    // then set names for the password, server and port boxes.
    for (QLineEdit* e :
         {edtUserID, edtPassWd, edtServer, edtPort, edtProxyAdd, edtProxyPort, edtProxyUser, edtProxyPass})
        e->setObjectName(e == edtUserID ? "edtUserID" : "");
    edtPassWd->setObjectName("edtPassWd");
    edtServer->setObjectName("edtServer");
    edtPort->setObjectName("edtPort");

    auto* title = new QLabel("<b>Kiv Client</b>", this);
    title->setAlignment(Qt::AlignCenter);
    auto* account = new QFormLayout;
    account->addRow("Username", edtUserID);
    account->addRow("Password", edtPassWd);
    account->addRow("", cbRemPass);

    auto* serverRow = new QHBoxLayout;
    serverRow->addWidget(edtServer, 3);
    serverRow->addWidget(new QLabel("Port:", this));
    serverRow->addWidget(edtPort, 1);
    gbProxy = new QGroupBox("Proxy Support", this);
    auto* proxyForm = new QFormLayout(gbProxy);
    proxyForm->addRow(cbProxy);
    proxyForm->addRow("Server:", edtProxyAdd);
    proxyForm->addRow("Port:", edtProxyPort);
    proxyForm->addRow("Type:", cbbProxyStyle);
    proxyForm->addRow("Username:", edtProxyUser);
    proxyForm->addRow("Password:", edtProxyPass);
    m_connectionPart = new QWidget(this);
    auto* conn = new QVBoxLayout(m_connectionPart);
    conn->setContentsMargins(0, 0, 0, 0);
    auto* serverForm = new QFormLayout;
    serverForm->addRow("Server", serverRow);
    conn->addLayout(serverForm);
    conn->addWidget(gbProxy);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnAdvSetup);
    buttons->addStretch();
    buttons->addWidget(btnLog);
    buttons->addWidget(btnCancel);

    auto* main = new QVBoxLayout(this);
    main->addWidget(title);
    main->addLayout(account);
    main->addWidget(m_connectionPart);
    main->addStretch();
    main->addLayout(buttons);

    // Enter in the user box only moves to the password box; Enter in the password box signs in
    // like the button.
    connect(edtUserID, &QLineEdit::returnPressed, this, [this] { edtPassWd->setFocus(); });
    connect(edtPassWd, &QLineEdit::returnPressed, this, &TfrmLog::btnLogClick);
    connect(btnLog, &QPushButton::clicked, this, &TfrmLog::btnLogClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnAdvSetup, &QPushButton::clicked, this, &TfrmLog::btnAdvSetupClick);
    connect(cbProxy, &QCheckBox::toggled, this, &TfrmLog::cbProxyClick);
    // Single-shot timer that showEvent starts for automatic sign-in, so btnLogClick runs from the
    // event loop 10 ms later rather than inside the show event.
    Timer1.setInterval(10);
    Timer1.setSingleShot(true);
    connect(&Timer1, &QTimer::timeout, this, [this] {
        Timer1.stop();
        btnLogClick();
    });

    // FormCreate runs before setExtended(false), so the fields are filled first; btnAdvSetupClick
    // later decides by the height set here.
    FormCreate();
    setExtended(false);
}

void TfrmLog::FormCreate() {
    edtServer->setText(m_dm.ReadSetting("", "SERVER", ""));
    edtPort->setText(m_dm.ReadSetting("", "PORT", ""));
    edtUserID->setText(m_dm.ReadSetting("", "USERID", ""));
    edtProxyAdd->setText(m_dm.ReadSetting("", "ProxyAdd", ""));
    edtProxyUser->setText(m_dm.ReadSetting("", "ProxyUser", ""));
    edtProxyPort->setText(m_dm.ReadSetting("", "ProxyPort", ""));
    // findText gives -1 for an unknown stored style, and that leaves the SOCKS5 default in place.
    const int style = cbbProxyStyle->findText(m_dm.ReadSetting("", "ProxyStyle", ""));
    if (style >= 0) cbbProxyStyle->setCurrentIndex(style);
    // setChecked emits toggled only on a change, so cbProxyClick is called directly to bring the
    // proxy fields in line even when the box stays unchecked.
    cbProxy->setChecked(readBoolText(m_dm.ReadSetting("", "Proxy", "0")));
    cbProxyClick();
    const QString user = edtUserID->text();
    // Read after edtUserID is filled because REMPASSWD, AUTOLOG and PASSWD are stored per user
    // name; a user name of only spaces never gets a password filled in.
    const bool remember = m_dm.ReadSetting(user, "REMPASSWD", "0") == "1";
    cbRemPass->setChecked(remember);
    if ((remember || m_dm.ReadSetting(user, "AUTOLOG", "0") == "1") && !user.trimmed().isEmpty())
        edtPassWd->setText(m_dm.ReadSetting(user, "PASSWD", ""));
}

void TfrmLog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The tag acts only on the first show; showing the same dialog again keeps what the user
    // typed.
    if (m_shownOnce) return;
    m_shownOnce = true;
    switch (m_tag) {
        case 1:
            edtUserID->clear();
            edtPassWd->clear();
            cbRemPass->setChecked(false);
            break;
        case 2:
            // AUTOLOG is looked up for the user loaded by FormCreate; when it is off, the dialog
            // just waits for input.
            if (m_dm.ReadSetting(edtUserID->text(), "AUTOLOG", "0") == "1") Timer1.start();
            break;
        case 3:
            // The dialog is compact here (height 210 is below 480), so this toggle opens the
            // extended layout.
            btnAdvSetupClick();
            edtServer->setFocus();
            break;
        default:
            break;
    }
}

void TfrmLog::setExtended(bool extended) {
    m_connectionPart->setVisible(extended);
    // The width stays 330 and only the height switches between 210 and 480; IsExtended reads the
    // layout back from that height.
    setFixedSize(330, extended ? kExtendedHeight : kCompactHeight);
}

void TfrmLog::btnAdvSetupClick() {
    // Toggles by the current height: at 210 it extends, at 480 it collapses.
    setExtended(height() < kExtendedHeight);
}

void TfrmLog::cbProxyClick() {
    const bool on = cbProxy->isChecked();
    // The five proxy fields follow the checkbox, while the checkbox itself stays enabled so the
    // proxy can be switched back on.
    for (QWidget* w : std::initializer_list<QWidget*>{edtProxyAdd, edtProxyPort, cbbProxyStyle, edtProxyUser,
                                                      edtProxyPass})
        w->setEnabled(on);
}

void TfrmLog::refuse(QWidget* focus, const QString& text) {
    // Focus moves first, so the box that caused the refusal is active once the message is
    // dismissed.
    if (focus) focus->setFocus();
    m_prompter.show(this, MessageKind::Information, text);
}

void TfrmLog::btnLogClick() {
    if (edtUserID->text().isEmpty()) {
        refuse(edtUserID, m_dm.Text("s_Username"));
        return;
    }
    if (edtServer->text().trimmed().isEmpty() || edtPort->text().trimmed().isEmpty()) {
        setExtended(true);
        // A blank port is filled with 7412 before the refusal, so a second Sign In goes through
        // once a server is entered.
        if (edtPort->text().trimmed().isEmpty()) edtPort->setText("7412");
        refuse(edtServer, m_dm.Text("s_Server"));
        return;
    }
    // Refusals of ours: nothing is written or connected before the input is usable.
    const auto port = parsePort(edtPort->text());
    if (!port) {
        // A bad port opens the extended layout so that the refused box is visible.
        setExtended(true);
        refuse(edtPort, m_dm.Text("s_badport"));
        return;
    }
    std::optional<quint16> proxyPort;
    if (cbProxy->isChecked()) {
        proxyPort = parsePort(edtProxyPort->text());
        if (!proxyPort) {
            setExtended(true);
            refuse(edtProxyPort, m_dm.Text("s_badport"));
            return;
        }
    }
    const QString user = edtUserID->text();
    const QString password = edtPassWd->text();
    // "login" carries the password as one cipher block: at most 7 bytes.
    if (password.toUtf8().size() > kMaxPasswordBytes) {
        refuse(edtPassWd, m_dm.Text("s_pwdlong"));
        return;
    }
    const bool remember = cbRemPass->isChecked();
    // Written only after every check; when the password is not remembered, PASSWD is overwritten
    // with an empty value so an earlier saved password does not remain.
    m_dm.WriteSetting(user, "REMPASSWD", remember ? "1" : "0");
    m_dm.WriteSetting(user, "PASSWD", remember ? password : QString());
    m_dm.OwnId = user;
    m_dm.OwnPassword = password;

    // Reset first so that proxy settings from an earlier accepted attempt do not carry over when
    // the proxy box is now off.
    m_endpoint = ServerEndpoint{};
    m_endpoint.host = edtServer->text().trimmed();
    m_endpoint.port = *port;
    if (cbProxy->isChecked()) {
        ProxySettings& p = m_endpoint.proxy;
        p.use = true;
        p.host = edtProxyAdd->text().trimmed();
        p.port = *proxyPort;
        const int i = cbbProxyStyle->currentIndex();
        // Indices follow the addItems order in the constructor; any other index gives SOCKS5.
        p.version = i == 0   ? ProxySettings::Version::Socks4
                    : i == 1 ? ProxySettings::Version::Socks4A
                             : ProxySettings::Version::Socks5;
        // Proxy credentials are set only when the proxy user is not blank; the proxy password is
        // kept untrimmed.
        if (!edtProxyUser->text().trimmed().isEmpty()) {
            p.user = edtProxyUser->text().trimmed();
            p.password = edtProxyPass->text();
        }
    }
    // Closes the dialog as Accepted; the caller reads endpoint() afterwards.
    accept();
}

}  // namespace kiv::client
