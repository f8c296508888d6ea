#pragma once

#include <QList>
#include <QObject>
#include <QRecursiveMutex>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

#include "client/core/ChatWindowHandle.h"
#include "client/core/ClientOptions.h"
#include "client/core/Connection.h"
#include "client/core/Directory.h"
#include "client/core/LocalDatabase.h"
#include "client/core/ServerProbe.h"
#include "client/core/SessionState.h"
#include "client/core/SettingsStore.h"
#include "client/core/SoundPlayer.h"
#include "common/Bytes.h"
#include "common/CodePage.h"
#include "common/Datagrams.h"
#include "common/StringCipher.h"
#include "common/Translations.h"

class QUdpSocket;

namespace kiv::client {

class InboundDispatcher;

enum class MessageKind { Information, Warning, Error };
enum class BalloonIcon { Information, Warning };

// The client's data module: everything the windows share that is not a
// window. It owns the local database and settings store, the UDP socket,
// the cipher, the texts, the TCP connection with its sign-in, re-sign-in
// (tmLog, every 10 s) and keep-alive (tmAlive, every 30 s) timers, the
// inbound dispatcher, the directory with its trees, the server probe and
// the lists of open conversation and transfer windows.
//
// One instance per program, created before the main window and handed to
// whoever needs it (no global). Everything runs on the GUI thread; the
// window lists are also guarded by their own lock for every walk.
//
// What the windows must show is announced by signals; the main window
// connects them (a window never talks to a socket or a database itself).
class TdmMain : public QObject, public SessionState {
    Q_OBJECT
  public:
    struct Platform {
        std::unique_ptr<SoundPlayer> sound;  // default: ALSA player
        quint16 udpFirstPort = 1974;
        quint16 udpLastPort = 1984;
    };

    TdmMain(ClientOptions options, Platform platform, QObject* parent = nullptr);
    explicit TdmMain(ClientOptions options, QObject* parent = nullptr);
    ~TdmMain() override;

    // Creation: opens the local database (false: the caller shows
    // "s_reinstall" and ends the program; `error` says why), chooses the
    // code page (see chooseCodePage), then binds the UDP socket (udpStarted()
    // tells whether that worked).
    bool Create(QString* error = nullptr);
    bool udpStarted() const { return m_udpStarted; }

    // The code page of every text this client sends or receives, chosen by
    // Create() from --codepage or the global setting "CODEPAGE" (default
    // "UTF-8"); UTF-8 before Create(). Receivers plugged into the dispatcher
    // decode their records with it.
    const common::CodePage& codePage() const { return m_codePage; }
    // Why the named code page was not taken (unknown name), or empty.
    const QString& codePageError() const { return m_codePageError; }

    // ---- the program's folder, texts, settings ----
    // The home folder with a trailing "/".
    QString ProgramFolder() const;
    QString Text(const char* key) const { return QString::fromStdString(m_texts.text(key)); }
    const common::Translations& Texts() const { return m_texts; }
    common::Translations& Texts() { return m_texts; }
    SettingsStore& Settings() { return *m_settings; }
    QString ReadSetting(const QString& userId, const QString& name, const QString& def) {
        return m_settings->ReadSetting(userId, name, def);
    }
    void WriteSetting(const QString& userId, const QString& name, const QString& content) {
        m_settings->WriteSetting(userId, name, content);
    }
    LocalDatabase& Database() { return m_db; }
    const common::StringCipher& Cipher() const { return m_cipher; }
    // The computer's IPv4 addresses (or the --local-addresses list).
    const QStringList& LocalAddresses() const { return m_localAddresses; }

    // ---- UDP ----
    // Binds the UDP socket on the first free port of the range (1974..1984);
    // false when none can be bound.
    bool StartUdpListener();
    // Sends a datagram from the UDP socket; false when it cannot be sent.
    bool SendDatagram(const QString& host, quint16 port, const QByteArray& datagram);
    // Receivers for "avinvite", "audio" and "video" datagrams (later parts).
    std::function<void(const common::Datagram&, const QString& fromHost, quint16 fromPort)> onMediaDatagram;

    // ---- sounds ----
    // Plays a wave file (relative names are under the program's folder);
    // nothing happens when it does not exist; errors are swallowed.
    void PlaySoundFile(const QString& path);

    // ---- windows lists ----
    void AddChatWindow(ChatWindowHandle* w);
    void RemoveChatWindow(ChatWindowHandle* w);
    QList<ChatWindowHandle*> ChatWindowsSnapshot() const;
    ChatWindowHandle* FindChatByPeer(const QString& peerId) const;
    ChatWindowHandle* FindChatBySession(const QString& sessionId) const;
    bool AnyMediaInUse() const;
    void AddTransferWindow(TransferWindowHandle* w);
    void RemoveTransferWindow(TransferWindowHandle* w);
    // Frees every conversation and transfer window and empties both lists.
    void FreeAllWindows();

    // ---- directory, probe, connection ----
    Directory& directory() { return *m_directory; }
    ServerProbe& probe() { return m_probe; }
    const std::vector<TServerIP>& ServerAddresses() const { return m_probe.ServerAddresses(); }
    void ProbeServers(const QString& addressText);
    void HandleServerEcho(const common::CServerDatagram& echo);
    Connection& tcp() { return m_tcp; }
    InboundDispatcher& dispatcher() { return *m_dispatcher; }
    QTimer& tmLog() { return m_tmLog; }
    QTimer& tmAlive() { return m_tmAlive; }

    // ---- sign-in and connection upkeep ----
    // Before the login dialog: stops tmLog and drops the connection without
    // starting the re-sign-in.
    void StopConnection();
    // The dialog said OK: connect to `endpoint` and send "login" with
    // directory flag 0. A failed connect emits connectFailed().
    void SignIn(const ServerEndpoint& endpoint);
    // Sends "login" for OwnId with the encrypted OwnPassword.
    void SendLogin(quint8 directoryFlag);
    // Writes a whole record; on failure the connection is dropped (the
    // re-sign-in follows unless NoReconnect). Returns whether it was written.
    bool SendRecord(const common::Bytes& record);
    // The server ended the session or the connection broke: drop it and
    // handle the loss (signed-out display, re-sign-in unless NoReconnect).
    void DropConnection();
    // Starts the keep-alive timer (the main window's first showing).
    void StartAliveTimer();
    void tmLogTimer();
    void tmAliveTimer();

    // ---- own state ----
    // Switches the client between the signed-in and signed-out display.
    void SetSignedIn(bool signedIn);
    // Shows and (unless "Offline") announces the own presence.
    void SetOwnState(const QString& word);
    // A status menu item: only while signed in; "Invisible" needs right 6.
    void ChooseOwnState(const QString& word);

    // Contact lists for the directory load: sign-in names of OwnId's
    // "always" contacts, and of the first 20 "recent" ones by CONTACTTIME.
    QStringList LoadContacts(const QString& style, int limit) const;

  signals:
    void loginButtonChanged(const QString& caption, bool enabled);
    void pageRequested(int page);
    void hideMainWindowRequested();
    void messageBox(kiv::client::MessageKind kind, const QString& text);
    void balloon(const QString& title, const QString& text, kiv::client::BalloonIcon icon, int seconds);
    // After SetSignedIn: menus, trees, the chosen tree (departments or not).
    void signedInChanged(bool signedIn, bool departmentsTree);
    // The own presence as shown: the label text, the word, female or not.
    void ownStateShown(const QString& label, const QString& word, bool female);
    void connectFailed(const QString& reason);

  private:
    void onEstablished();
    void onConnectFailed(const QString& reason);
    void onConnectionLost();
    void onUdpReadable();

    ClientOptions m_options;
    Platform m_platform;
    common::Translations m_texts;
    common::StringCipher m_cipher;
    common::CodePage m_codePage = common::CodePage::utf8();
    QString m_codePageError;
    LocalDatabase m_db;
    std::unique_ptr<SettingsStore> m_settings;
    QStringList m_localAddresses;
    QUdpSocket* m_udp = nullptr;
    bool m_udpStarted = false;
    std::unique_ptr<Directory> m_directory;
    ServerProbe m_probe;
    Connection m_tcp;
    std::unique_ptr<InboundDispatcher> m_dispatcher;
    QTimer m_tmLog;
    QTimer m_tmAlive;
    bool m_connectForTimer = false;  // the pending connect was started by tmLog

    mutable QRecursiveMutex m_windowsLock;
    QList<ChatWindowHandle*> m_chatWindows;          // guarded by m_windowsLock
    QList<TransferWindowHandle*> m_transferWindows;  // guarded by m_windowsLock
};

}  // namespace kiv::client
