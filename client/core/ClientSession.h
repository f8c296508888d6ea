#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

#include "client/core/Connection.h"
#include "client/core/SessionState.h"
#include "common/Bytes.h"
#include "common/CodePage.h"
#include "common/RecordReader.h"
#include "common/StringCipher.h"
#include "common/TextKeys.h"
#include "common/Translations.h"

namespace kiv::client {

// The own details as the user edits them, for "chginfo". `birthday` is the
// record's form ("yyyy-mm-dd") or empty.
struct OwnDetails {
    QString firstName, lastName, gender, jobTitle, email, address, postCode, handset, phone, region, city,
        birthday, remark, fax;
    // The bytes of text the record holds for `member`.
    static int capacity(QString OwnDetails::*member);
};

class ClientEvents;
class ClientSettings;
class ContactStore;
class Directory;
class RecordRouter;
class WindowRegistry;

// The client's session with the server: sign-in, the automatic re-sign-in
// (every 10 s while the connection is lost), the keep-alive (every 30 s),
// the own presence, and the session records the server sends ("suclog",
// "faillog", "chgpass", "chginfo", "kikout"). It holds the SessionState;
// others read it through state() and change it only through these calls.
// GUI thread only.
class ClientSession : public QObject {
    Q_OBJECT
  public:
    // What the session works with; every reference must outlive it.
    struct Services {
        Connection& connection;
        RecordRouter& router;
        ClientSettings& settings;
        ContactStore& contacts;
        Directory& directory;
        WindowRegistry& windows;
        ClientEvents& events;
        const common::Translations& texts;
        const common::StringCipher& cipher;
        const common::CodePage& codePage;
        // Probes the server's address list (one address per line) at its UDP port.
        std::function<void(const QString& addressText, quint16 serverUdpPort)> probeServers;
    };

    explicit ClientSession(Services services, QObject* parent = nullptr);
    ~ClientSession() override;

    const SessionState& state() const { return m_state; }

    // Before the login dialog: stops the re-sign-in and drops the connection
    // without starting the re-sign-in.
    void stopConnection();
    // The login dialog said OK: remember who signs in, connect to `endpoint`
    // and send "login" with directory flag 0. A failed connect is announced
    // by ClientEvents::connectFailed.
    void signIn(const QString& userId, const QString& password, const ServerEndpoint& endpoint);
    // Sends "login" for the own name with the encrypted password.
    void sendLogin(quint8 directoryFlag);
    // Writes a whole record; on failure the connection is dropped (the
    // re-sign-in follows unless suppressed). Returns whether it was written.
    bool sendRecord(const common::Bytes& record);
    // Sends "chgpass" for the own account; false when the write failed. The
    // server echoes only a change that is in force; without an echo within
    // changeAnswerTimer()'s interval (15 s) the user is told that the
    // password did not change (keys::kPwdnotchanged).
    bool changePassword(const QString& newPassword);
    // Sends "chginfo" with the own details; false when the write failed.
    // The server's echo updates the directory (onChgInfo).
    bool changeDetails(const OwnDetails& details);
    QTimer& changeAnswerTimer() { return m_changeAnswerTimer; }
    // The server ended the session or the connection broke: drop it and
    // handle the loss (signed-out display, re-sign-in unless suppressed).
    void dropConnection();

    // Starts the keep-alive timer (the main window's first showing).
    void startKeepAlive();
    // One tick of each timer (also called by tests).
    void reconnectTick();
    void keepAliveTick();
    QTimer& reconnectTimer() { return m_reconnectTimer; }
    QTimer& keepAliveTimer() { return m_keepAliveTimer; }

    // Switches the client between the signed-in and signed-out display.
    void setSignedIn(bool signedIn);
    // Shows and (unless "Offline") announces the own presence.
    void setOwnState(const QString& word);
    // A status menu item: only while signed in; "Invisible" needs right 6.
    void chooseOwnState(const QString& word);

  private:
    void onEstablished();
    void onConnectFailed(const QString& reason);
    void onConnectionLost();
    void onSucLog(const common::RawRecord& r);
    void onFailLog(const common::RawRecord& r);
    void onChgPass(const common::RawRecord& r);
    void onChgInfo(const common::RawRecord& r);
    void onKikOut(const common::RawRecord& r);
    QString text(common::TextKey key) const;

    Services m_s;
    SessionState m_state;
    QTimer m_reconnectTimer;
    QTimer m_keepAliveTimer;
    QTimer m_changeAnswerTimer;
    bool m_connectForTimer = false;  // the pending connect was started by the re-sign-in
};

}  // namespace kiv::client
