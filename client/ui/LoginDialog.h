#pragma once

#include <QDialog>
#include <QTimer>

#include "client/core/Connection.h"
#include "common/Translations.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace kiv::client {

class ClientSettings;
class Prompter;

// Why the login dialog is opened; it decides how the dialog starts.
enum class LoginReason {
    Asked,       // the user asked to sign in: the fields as stored
    SignedOut,   // after "Sign Out": the fields start empty
    AutoSignIn,  // the automatic sign-in at start: with "AUTOLOG" on, signs in by itself 10 ms after showing
    ConnectFailed,  // after a failed connection: the extended layout, focus on the server
};

// The login dialog "Kiv Client Login": user name, password and "Remember
// my password" in the compact layout; server, port and the proxy group
// ("Proxy Support") in the extended one, switched by "Connection".
// How it starts follows from why it was opened (LoginReason).
//
// "Sign In" checks the input (boxes through `prompter`; the dialog stays
// open on any refusal, before anything is written), stores "REMPASSWD" and
// "PASSWD" (the password only when it is to be remembered) and accepts;
// userId(), password() and endpoint() then tell who signs in where.
class LoginDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kCompactHeight = 210;
    static constexpr int kExtendedHeight = 480;
    static constexpr int kMaxPasswordBytes = 7;

    LoginDialog(ClientSettings& settings, const common::Translations& texts, Prompter& prompter,
                LoginReason reason, QWidget* parent = nullptr);

    LoginReason reason() const { return m_reason; }
    bool isExtended() const { return height() >= kExtendedHeight; }
    ServerEndpoint endpoint() const { return m_endpoint; }
    const QString& userId() const { return m_userId; }
    const QString& password() const { return m_password; }

    // The components, by their names.
    QLineEdit* userEdit;
    QLineEdit* passwordEdit;
    QCheckBox* rememberPasswordBox;
    QLineEdit* serverEdit;
    QLineEdit* portEdit;
    QPushButton* connectionButton;
    QPushButton* signInButton;
    QPushButton* cancelButton;
    QGroupBox* proxyGroup;
    QCheckBox* useProxyBox;
    QLineEdit* proxyHostEdit;
    QLineEdit* proxyPortEdit;
    QComboBox* proxyTypeBox;
    QLineEdit* proxyUserEdit;
    QLineEdit* proxyPasswordEdit;
    QTimer autoSignInTimer;

    void signIn();
    void toggleConnectionPart();
    void updateProxyFields();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void loadSettings();
    void setExtended(bool extended);
    void refuse(QWidget* focus, const QString& text);
    QString text(common::TextKey key) const;

    ClientSettings& m_settings;
    const common::Translations& m_texts;
    Prompter& m_prompter;
    LoginReason m_reason;
    bool m_shownOnce = false;
    QWidget* m_connectionPart = nullptr;
    ServerEndpoint m_endpoint;
    QString m_userId;
    QString m_password;
};

}  // namespace kiv::client
