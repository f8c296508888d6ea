/*
 * Builds the sign-in dialog, fills it from the stored settings, and on Sign In checks the input in
 * a fixed order. Each refusal focuses the field at fault and shows a message through the prompter,
 * and nothing is written to the settings before every check has passed. After the checks it stores
 * the remember choice and password, assembles the server endpoint with its optional proxy, and
 * accepts. The reason the dialog was opened is acted on only at its first show.
 */
#include "client/ui/LoginDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/core/ClientCore.h"
#include "client/ui/Prompter.h"
#include "common/TextKeys.h"

namespace kiv::client {

namespace {

bool readBoolText(const QString& s) {
    const QString t = s.trimmed();
    // Trimmed "1", "-1" or "true" in any letter case read as true; anything else, including empty
    // text, reads as false.
    return t == "1" || t == "-1" || t.compare("true", Qt::CaseInsensitive) == 0;
}

// A port typed into a box: a whole number from 1 to 65535.
std::optional<quint16> parsePort(const QString& text) {
    bool ok = false;
    const uint v = text.trimmed().toUInt(&ok);
    // toUInt fails on empty or non-numeric text. Zero and values above 65535 are refused so the
    // cast to quint16 never wraps; "70000" gives nullopt.
    if (!ok || v == 0 || v > 65535) return std::nullopt;
    return static_cast<quint16>(v);
}

QPushButton* plainButton(const QString& caption, QWidget* parent) {
    auto* b = new QPushButton(caption, parent);
    b->setAutoDefault(false);  // Enter is handled by the edits themselves
    return b;
}

}  // namespace

LoginDialog::LoginDialog(ClientSettings& settings, const common::Translations& texts, Prompter& prompter,
                         LoginReason reason, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_texts(texts), m_prompter(prompter), m_reason(reason) {
    setWindowTitle("Kiv Client Login");
    setModal(true);
    setObjectName("LoginDialog");

    userEdit = new QLineEdit(this);
    passwordEdit = new QLineEdit(this);
    passwordEdit->setEchoMode(QLineEdit::Password);
    rememberPasswordBox = new QCheckBox("Remember my password", this);
    serverEdit = new QLineEdit(this);
    portEdit = new QLineEdit(this);
    connectionButton = plainButton("Connection", this);
    signInButton = plainButton("Sign In", this);
    cancelButton = plainButton("Cancel", this);
    useProxyBox = new QCheckBox("Use Proxy Server", this);
    proxyHostEdit = new QLineEdit(this);
    proxyPortEdit = new QLineEdit(this);
    proxyTypeBox = new QComboBox(this);
    proxyTypeBox->addItems({"SOCKS4", "SOCKS4A", "SOCKS5"});
    // Index 2 is the default. signIn maps index 0 and 1 to the first two versions and any other
    // index to SOCKS5, so this order must match that mapping.
    proxyTypeBox->setCurrentIndex(2);
    proxyUserEdit = new QLineEdit(this);
    proxyPasswordEdit = new QLineEdit(this);
    proxyPasswordEdit->setEchoMode(QLineEdit::Password);
    // Clears the object names of all edits but userEdit; the next three lines name the server and
    // password edits, and the proxy edits stay unnamed.
    for (QLineEdit* e : {userEdit, passwordEdit, serverEdit, portEdit, proxyHostEdit, proxyPortEdit,
                         proxyUserEdit, proxyPasswordEdit})
        e->setObjectName(e == userEdit ? "userEdit" : "");
    passwordEdit->setObjectName("passwordEdit");
    serverEdit->setObjectName("serverEdit");
    portEdit->setObjectName("portEdit");

    auto* title = new QLabel("<b>Kiv Client</b>", this);
    title->setAlignment(Qt::AlignCenter);
    auto* account = new QFormLayout;
    account->addRow("Username", userEdit);
    account->addRow("Password", passwordEdit);
    account->addRow("", rememberPasswordBox);

    auto* serverRow = new QHBoxLayout;
    serverRow->addWidget(serverEdit, 3);
    serverRow->addWidget(new QLabel("Port:", this));
    serverRow->addWidget(portEdit, 1);
    proxyGroup = new QGroupBox("Proxy Support", this);
    auto* proxyForm = new QFormLayout(proxyGroup);
    proxyForm->addRow(useProxyBox);
    proxyForm->addRow("Server:", proxyHostEdit);
    proxyForm->addRow("Port:", proxyPortEdit);
    proxyForm->addRow("Type:", proxyTypeBox);
    proxyForm->addRow("Username:", proxyUserEdit);
    proxyForm->addRow("Password:", proxyPasswordEdit);
    // Server, port and the proxy group share one widget so setExtended can show or hide them
    // together.
    m_connectionPart = new QWidget(this);
    auto* conn = new QVBoxLayout(m_connectionPart);
    conn->setContentsMargins(0, 0, 0, 0);
    auto* serverForm = new QFormLayout;
    serverForm->addRow("Server", serverRow);
    conn->addLayout(serverForm);
    conn->addWidget(proxyGroup);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(connectionButton);
    buttons->addStretch();
    buttons->addWidget(signInButton);
    buttons->addWidget(cancelButton);

    auto* main = new QVBoxLayout(this);
    main->addWidget(title);
    main->addLayout(account);
    main->addWidget(m_connectionPart);
    main->addStretch();
    main->addLayout(buttons);

    connect(userEdit, &QLineEdit::returnPressed, this, [this] { passwordEdit->setFocus(); });
    connect(passwordEdit, &QLineEdit::returnPressed, this, &LoginDialog::signIn);
    connect(signInButton, &QPushButton::clicked, this, &LoginDialog::signIn);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(connectionButton, &QPushButton::clicked, this, &LoginDialog::toggleConnectionPart);
    connect(useProxyBox, &QCheckBox::toggled, this, &LoginDialog::updateProxyFields);
    // The sign-in runs from the event loop once the timer fires after showing, not inside
    // showEvent itself, because signIn may accept and end the dialog.
    autoSignInTimer.setInterval(10);
    autoSignInTimer.setSingleShot(true);
    connect(&autoSignInTimer, &QTimer::timeout, this, [this] {
        autoSignInTimer.stop();
        signIn();
    });

    // loadSettings runs before the layout is set so that updateProxyFields already sees the stored
    // proxy flag; the dialog then starts compact.
    loadSettings();
    setExtended(false);
}

void LoginDialog::loadSettings() {
    serverEdit->setText(m_settings.value(settings::kServer));
    portEdit->setText(m_settings.value(settings::kPort));
    userEdit->setText(m_settings.value(settings::kLastUser));
    proxyHostEdit->setText(m_settings.value(settings::kProxyHost));
    proxyUserEdit->setText(m_settings.value(settings::kProxyUser));
    proxyPortEdit->setText(m_settings.value(settings::kProxyPort));
    // A stored type that matches none of the three entries leaves SOCKS5 selected.
    const int style = proxyTypeBox->findText(m_settings.value(settings::kProxyType));
    if (style >= 0) proxyTypeBox->setCurrentIndex(style);
    useProxyBox->setChecked(readBoolText(m_settings.value(settings::kUseProxy)));
    updateProxyFields();
    const QString user = userEdit->text();
    // The remember and auto-sign-in flags are kept per user and are read for the user name just
    // loaded.
    const bool remember = m_settings.flag(settings::kRememberPassword, user);
    rememberPasswordBox->setChecked(remember);
    // The stored password is filled in when either flag is on, so auto sign-in has a password to
    // send even with remembering off. It is never filled in for a blank or all-space user name.
    if ((remember || m_settings.flag(settings::kAutoSignIn, user)) && !user.trimmed().isEmpty())
        passwordEdit->setText(m_settings.value(settings::kPassword, user));
}

void LoginDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The reason is applied only once, so a later show neither clears the fields nor starts auto
    // sign-in again.
    if (m_shownOnce) return;
    m_shownOnce = true;
    switch (m_reason) {
        case LoginReason::SignedOut:
            // Only the boxes are emptied; the stored values stay until the next accepted sign-in
            // writes them.
            userEdit->clear();
            passwordEdit->clear();
            rememberPasswordBox->setChecked(false);
            break;
        case LoginReason::AutoSignIn:
            // Auto sign-in is checked again here, against the user name now in the box.
            if (m_settings.flag(settings::kAutoSignIn, userEdit->text())) autoSignInTimer.start();
            break;
        case LoginReason::ConnectFailed:
            // The constructor left the dialog compact, so this toggle switches it to the extended
            // layout.
            toggleConnectionPart();
            serverEdit->setFocus();
            break;
        case LoginReason::Asked:
            break;
    }
}

void LoginDialog::setExtended(bool extended) {
    m_connectionPart->setVisible(extended);
    // The height is fixed here, and isExtended and toggleConnectionPart read the layout back from
    // it.
    setFixedSize(330, extended ? kExtendedHeight : kCompactHeight);
}

void LoginDialog::toggleConnectionPart() {
    // A height of 210 is below 480, so the dialog extends; at 480 it goes back to compact.
    setExtended(height() < kExtendedHeight);
}

void LoginDialog::updateProxyFields() {
    const bool on = useProxyBox->isChecked();
    // The checkbox itself stays enabled so the proxy can be switched back on.
    for (QWidget* w : std::initializer_list<QWidget*>{proxyHostEdit, proxyPortEdit, proxyTypeBox,
                                                      proxyUserEdit, proxyPasswordEdit})
        w->setEnabled(on);
}

QString LoginDialog::text(common::TextKey key) const {
    return QString::fromStdString(m_texts.text(key));
}

void LoginDialog::refuse(QWidget* focus, const QString& text) {
    if (focus) focus->setFocus();
    m_prompter.show(this, MessageKind::Information, text);
}

void LoginDialog::signIn() {
    // Only an empty user name is refused, and it is checked without trimming.
    if (userEdit->text().isEmpty()) {
        refuse(userEdit, text(keys::kUsername));
        return;
    }
    if (serverEdit->text().trimmed().isEmpty() || portEdit->text().trimmed().isEmpty()) {
        setExtended(true);
        // An empty port gets 7412 filled in. The refusal still happens and focuses the server box,
        // so the next Sign In can pass with that default.
        if (portEdit->text().trimmed().isEmpty()) portEdit->setText("7412");
        refuse(serverEdit, text(keys::kServer));
        return;
    }
    // Refusals of ours: nothing is written or connected before the input is usable.
    const auto port = parsePort(portEdit->text());
    if (!port) {
        setExtended(true);
        refuse(portEdit, text(keys::kBadport));
        return;
    }
    std::optional<quint16> proxyPort;
    // The proxy port is checked only while the proxy is on; bad text in a switched-off proxy group
    // is ignored.
    if (useProxyBox->isChecked()) {
        proxyPort = parsePort(proxyPortEdit->text());
        if (!proxyPort) {
            setExtended(true);
            refuse(proxyPortEdit, text(keys::kBadport));
            return;
        }
    }
    const QString user = userEdit->text();
    const QString password = passwordEdit->text();
    // "login" carries the password as one cipher block: at most 7 bytes.
    if (password.toUtf8().size() > kMaxPasswordBytes) {
        refuse(passwordEdit, text(keys::kPwdlong));
        return;
    }
    const bool remember = rememberPasswordBox->isChecked();
    // Both writes are keyed by user. With remember off, an empty password is stored, replacing any
    // earlier one.
    m_settings.setFlag(settings::kRememberPassword, remember, user);
    m_settings.setValue(settings::kPassword, remember ? password : QString(), user);
    m_userId = user;
    m_password = password;

    // Reset so that no value from an earlier endpoint, such as a proxy, carries over.
    m_endpoint = ServerEndpoint{};
    m_endpoint.host = serverEdit->text().trimmed();
    m_endpoint.port = *port;
    if (useProxyBox->isChecked()) {
        ProxySettings& p = m_endpoint.proxy;
        p.use = true;
        p.host = proxyHostEdit->text().trimmed();
        p.port = *proxyPort;
        const int i = proxyTypeBox->currentIndex();
        p.version = i == 0   ? ProxySettings::Version::Socks4
                    : i == 1 ? ProxySettings::Version::Socks4A
                             : ProxySettings::Version::Socks5;
        // Proxy credentials are set only when a proxy user name is given; a proxy password without
        // a user name is dropped.
        if (!proxyUserEdit->text().trimmed().isEmpty()) {
            p.user = proxyUserEdit->text().trimmed();
            p.password = proxyPasswordEdit->text();
        }
    }
    accept();
}

}  // namespace kiv::client
