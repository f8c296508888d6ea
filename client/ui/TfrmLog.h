#pragma once

#include <QDialog>
#include <QTimer>

#include "client/core/Connection.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace kiv::client {

class TdmMain;
class Prompter;

// The login dialog "Kiv Client Login": user name, password and "Remember
// my password" in the compact layout; server, port and the proxy group
// ("Proxy Support") in the extended one, switched by "Connection".
//
// Tag says why it was opened: 1 after "Sign Out" (fields cleared), 2 for
// the automatic sign-in at start (signs in by itself 10 ms after showing
// when "AUTOLOG" is on), 3 after a failed connection (extended layout,
// focus on the server), 0 otherwise.
//
// "Sign In" checks the input (boxes through `prompter`; the dialog stays
// open on any refusal, before anything is written), stores "REMPASSWD" and
// "PASSWD" (the password only when it is to be remembered), sets OwnId and
// OwnPassword and accepts; endpoint() then tells where to connect.
class TfrmLog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kCompactHeight = 210;
    static constexpr int kExtendedHeight = 480;
    static constexpr int kMaxPasswordBytes = 7;

    TfrmLog(TdmMain& dm, Prompter& prompter, int tag, QWidget* parent = nullptr);

    int Tag() const { return m_tag; }
    bool IsExtended() const { return height() >= kExtendedHeight; }
    ServerEndpoint endpoint() const { return m_endpoint; }

    // The components, by their names.
    QLineEdit* edtUserID;
    QLineEdit* edtPassWd;
    QCheckBox* cbRemPass;
    QLineEdit* edtServer;
    QLineEdit* edtPort;
    QPushButton* btnAdvSetup;
    QPushButton* btnLog;
    QPushButton* btnCancel;
    QGroupBox* gbProxy;
    QCheckBox* cbProxy;
    QLineEdit* edtProxyAdd;
    QLineEdit* edtProxyPort;
    QComboBox* cbbProxyStyle;
    QLineEdit* edtProxyUser;
    QLineEdit* edtProxyPass;
    QTimer Timer1;

    void btnLogClick();
    void btnAdvSetupClick();
    void cbProxyClick();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void FormCreate();
    void setExtended(bool extended);
    void refuse(QWidget* focus, const QString& text);

    TdmMain& m_dm;
    Prompter& m_prompter;
    int m_tag;
    bool m_shownOnce = false;
    QWidget* m_connectionPart = nullptr;
    ServerEndpoint m_endpoint;
};

}  // namespace kiv::client
