/*
 * Implements the client's shared data module. The constructor forwards the directory's presence
 * changes to the open chat windows and connects the signals of the connection and both timers.
 * Create() must then open the database before the settings, the code page and the UDP socket can
 * be used. Sign-in goes from SignIn or a tmLog tick through Connection::open to onEstablished,
 * which resets the dispatcher and sends the login record. A loss goes through onConnectionLost,
 * which shows the signed-out state and restarts tmLog unless NoReconnect is set. m_connectForTimer
 * marks a connect that tmLog started, so its failure stays quiet and its login carries directory
 * flag 1.
 */
#include "client/core/TdmMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QMutexLocker>
#include <QNetworkDatagram>
#include <QSqlQuery>
#include <QUdpSocket>

#include "client/core/InboundDispatcher.h"
#include "client/core/LocalAddresses.h"
#include "common/SessionRecords.h"

namespace kiv::client {

namespace {

// Copies the bytes into a QByteArray of the same length, so records built as common::Bytes can be
// written to the connection.
QByteArray toQBytes(const common::Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

// Used by the one-argument constructor, so a client built without a Platform plays sounds through
// ALSA and keeps the default UDP port range.
TdmMain::Platform defaultPlatform() {
    TdmMain::Platform p;
    p.sound = std::make_unique<AlsaSoundPlayer>();
    return p;
}

}  // namespace

TdmMain::TdmMain(ClientOptions options, QObject* parent)
    : TdmMain(std::move(options), defaultPlatform(), parent) {}

TdmMain::TdmMain(ClientOptions options, Platform platform, QObject* parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_platform(std::move(platform)),
      m_texts(common::Translations::builtIn(common::Program::Client)),
      m_cipher(common::StringCipher::kPassPhrase) {
    // A Platform passed in without a player still gets the ALSA one, so PlaySoundFile need not
    // check for null.
    if (!m_platform.sound) m_platform.sound = std::make_unique<AlsaSoundPlayer>();
    // An empty home means the executable's folder; either way it is made absolute, so
    // ProgramFolder and relative sound paths do not depend on the working directory.
    if (m_options.home.isEmpty()) m_options.home = QCoreApplication::applicationDirPath();
    m_options.home = QDir(m_options.home).absolutePath();
    m_localAddresses = localIpv4Addresses(m_options.localAddresses);
    m_directory = std::make_unique<Directory>(m_texts);
    // Each presence change the directory reports goes to every open conversation window under the
    // window lock; the lock is recursive, so a call nested inside another locked walk on the same
    // thread does not deadlock.
    m_directory->onUserStateChanged = [this](const TUser& user) {
        QMutexLocker lock(&m_windowsLock);
        for (ChatWindowHandle* w : m_chatWindows) w->UserStateChanged(user);
    };
    m_dispatcher = std::make_unique<InboundDispatcher>(*this);
    // Sets 10 s between re-sign-in attempts and 30 s between keep-alives; neither timer is started
    // here.
    m_tmLog.setInterval(10000);
    m_tmAlive.setInterval(30000);
    connect(&m_tmLog, &QTimer::timeout, this, &TdmMain::tmLogTimer);
    connect(&m_tmAlive, &QTimer::timeout, this, &TdmMain::tmAliveTimer);
    connect(&m_tcp, &Connection::established, this, &TdmMain::onEstablished);
    connect(&m_tcp, &Connection::failed, this, &TdmMain::onConnectFailed);
    connect(&m_tcp, &Connection::closed, this, &TdmMain::onConnectionLost);
    connect(&m_tcp, &Connection::readyRead, this, [this] { m_dispatcher->ReadAvailable(); });
}

TdmMain::~TdmMain() {
    m_tcp.close();
}

bool TdmMain::Create(QString* error) {
    // Each creation starts with reconnecting allowed and the own presence set to Online, the word
    // that SetSignedIn(true) will announce.
    NoReconnect = false;
    OwnState = "Online";
    // On failure the database's error text is passed back and nothing after it is set up, so
    // m_settings stays null.
    auto opened = m_db.open(m_options.database, m_options.home);
    if (!opened) {
        if (error) *error = QString::fromStdString(opened.error());
        return false;
    }
    m_settings = std::make_unique<SettingsStore>(m_db.db());
    try {
        // The global setting (empty user id) is read, and chooseCodePage weighs it against the
        // command-line code page; the reason for a rejected name is kept in m_codePageError.
        const QString stored = m_settings->ReadSetting("", "CODEPAGE", "UTF-8");
        m_codePage = chooseCodePage(m_options.codePage, stored, &m_codePageError);
    } catch (const SettingsError& e) {
        if (error) *error = QString::fromStdString(e.what());
        return false;
    }
    // A UDP failure does not fail creation; the result is only kept for udpStarted().
    m_udpStarted = StartUdpListener();
    return true;
}

// For example a home of /opt/kiv gives /opt/kiv/, so callers can append a relative path directly.
QString TdmMain::ProgramFolder() const {
    QString f = m_options.home;
    if (!f.endsWith('/')) f += '/';
    return f;
}

// ---- UDP ----

bool TdmMain::StartUdpListener() {
    // The counter is 32-bit, so a range ending at 65535 stops instead of wrapping; an inverted
    // range binds nothing and returns false.
    for (quint32 port = m_platform.udpFirstPort; port <= m_platform.udpLastPort; ++port) {
        auto* s = new QUdpSocket(this);
        // DontShareAddress makes a bind fail on a port another socket already holds, so the loop
        // moves on to the next port.
        if (s->bind(QHostAddress::AnyIPv4, static_cast<quint16>(port), QAbstractSocket::DontShareAddress)) {
            // A socket from an earlier start is replaced by the new one.
            delete m_udp;
            m_udp = s;
            LocalUdpPort = static_cast<qint32>(port);
            connect(m_udp, &QUdpSocket::readyRead, this, &TdmMain::onUdpReadable);
            return true;
        }
        delete s;
    }
    return false;
}

bool TdmMain::SendDatagram(const QString& host, quint16 port, const QByteArray& datagram) {
    if (!m_udp) return false;
    QHostAddress address;
    // A numeric address is used as it is; any other text is looked up by name, blocking until the
    // lookup ends, and the first IPv4 result is taken.
    if (!address.setAddress(host)) {
        const QHostInfo info = QHostInfo::fromName(host);
        bool found = false;
        for (const QHostAddress& a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                address = a;
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    // Only a write of the whole datagram counts as sent; a partial write or -1 gives false.
    return m_udp->writeDatagram(datagram, address, port) == datagram.size();
}

void TdmMain::onUdpReadable() {
    // Drains every pending datagram in one call, checking m_udp again on each round.
    while (m_udp && m_udp->hasPendingDatagrams()) {
        const QNetworkDatagram d = m_udp->receiveDatagram();
        const QByteArray data = d.data();
        const auto parsed =
            common::parseDatagram(common::ByteView(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                                   static_cast<std::size_t>(data.size())),
                                  common::Side::Client, m_codePage);
        // Datagrams that do not parse as client-side messages in the chosen code page are dropped
        // silently.
        if (!parsed) continue;
        // Server echoes go to the probe; any other datagram goes to the media receiver if one is
        // set and is dropped otherwise.
        if (const auto* echo = std::get_if<common::CServerDatagram>(&*parsed)) {
            HandleServerEcho(*echo);
        } else if (onMediaDatagram) {
            QHostAddress from = d.senderAddress();
            bool ok = false;
            // An IPv4-mapped sender is reported in dotted IPv4 form, so receivers can compare it
            // with plain IPv4 host strings; other senders keep their own text.
            const QHostAddress v4(from.toIPv4Address(&ok));
            onMediaDatagram(*parsed, ok ? v4.toString() : from.toString(),
                            static_cast<quint16>(d.senderPort()));
        }
    }
}

void TdmMain::ProbeServers(const QString& addressText) {
    // The probe sends through this module's socket to the server UDP port, so the echoes come back
    // through onUdpReadable.
    m_probe.ProbeServers(addressText, static_cast<quint16>(ServerUdpPort), m_codePage,
                         [this](const QString& host, quint16 port, const QByteArray& datagram) {
                             return SendDatagram(host, port, datagram);
                         });
}

void TdmMain::HandleServerEcho(const common::CServerDatagram& echo) {
    // Each echo is judged against the local addresses and the port this socket bound.
    m_probe.HandleServerEcho(echo, m_localAddresses, static_cast<quint16>(LocalUdpPort));
}

// ---- sounds ----

void TdmMain::PlaySoundFile(const QString& path) {
    // For example "Sound/Sent.wav" becomes ProgramFolder() plus that name; a missing file plays
    // nothing.
    const QString full = QDir::isAbsolutePath(path) ? path : ProgramFolder() + path;
    if (!QFileInfo(full).isFile()) return;
    try {
        m_platform.sound->play(full);
    } catch (...) {
        // A sound that cannot be played is silence, nothing more.
    }
}

// ---- windows ----

void TdmMain::AddChatWindow(ChatWindowHandle* w) {
    QMutexLocker lock(&m_windowsLock);
    m_chatWindows.append(w);
}

void TdmMain::RemoveChatWindow(ChatWindowHandle* w) {
    QMutexLocker lock(&m_windowsLock);
    m_chatWindows.removeAll(w);
}

QList<ChatWindowHandle*> TdmMain::ChatWindowsSnapshot() const {
    QMutexLocker lock(&m_windowsLock);
    // Returns a copy, so callers can walk it without holding the lock while windows add or remove
    // themselves.
    return m_chatWindows;
}

ChatWindowHandle* TdmMain::FindChatByPeer(const QString& peerId) const {
    QMutexLocker lock(&m_windowsLock);
    // Returns the first window whose peer matches; a later window with the same peer is never
    // found.
    for (ChatWindowHandle* w : m_chatWindows)
        if (w->PeerId() == peerId) return w;
    return nullptr;
}

ChatWindowHandle* TdmMain::FindChatBySession(const QString& sessionId) const {
    QMutexLocker lock(&m_windowsLock);
    for (ChatWindowHandle* w : m_chatWindows)
        if (w->SessionId() == sessionId) return w;
    return nullptr;
}

bool TdmMain::AnyMediaInUse() const {
    QMutexLocker lock(&m_windowsLock);
    for (ChatWindowHandle* w : m_chatWindows)
        if (w->VoiceActive() || w->VideoActive()) return true;
    return false;
}

void TdmMain::AddTransferWindow(TransferWindowHandle* w) {
    QMutexLocker lock(&m_windowsLock);
    m_transferWindows.append(w);
}

void TdmMain::RemoveTransferWindow(TransferWindowHandle* w) {
    QMutexLocker lock(&m_windowsLock);
    m_transferWindows.removeAll(w);
}

void TdmMain::FreeAllWindows() {
    // Both lists are taken out under the lock and emptied, and then each window is disposed
    // outside it, so a Dispose that calls a Remove method finds nothing left to remove.
    QList<ChatWindowHandle*> chats;
    QList<TransferWindowHandle*> transfers;
    {
        QMutexLocker lock(&m_windowsLock);
        chats.swap(m_chatWindows);
        transfers.swap(m_transferWindows);
    }
    for (ChatWindowHandle* w : chats) w->Dispose();
    for (TransferWindowHandle* w : transfers) w->Dispose();
}

// ---- connection ----

void TdmMain::StopConnection() {
    // Stopping tmLog first keeps a later tick from reopening the connection.
    m_tmLog.stop();
    // The state is read before close, so the signed-out display follows only when there was a
    // session to lose.
    const bool wasEstablished = m_tcp.isEstablished();
    m_connectForTimer = false;
    m_tcp.close();
    // The display follows the loss; the re-sign-in does not start.
    if (wasEstablished) {
        SetSignedIn(false);
    }
}

void TdmMain::SignIn(const ServerEndpoint& endpoint) {
    UseProxy = endpoint.proxy.use;
    // A connect from the dialog is not a timer connect: its failure is reported and its login
    // carries directory flag 0.
    m_connectForTimer = false;
    emit loginButtonChanged(Text("s_signing"), false);
    m_tcp.open(endpoint);
}

void TdmMain::onEstablished() {
    // tmLog stops once connected and restarts only after a loss.
    m_tmLog.stop();
    m_dispatcher->Reset();
    // A connect that tmLog started sends flag 1 and one from the dialog sends flag 0; the flag is
    // then cleared so the next connect starts as a dialog connect.
    SendLogin(m_connectForTimer ? 1 : 0);
    m_connectForTimer = false;
}

void TdmMain::onConnectFailed(const QString& reason) {
    // Failures of timer connects stay quiet; only a dialog connect emits connectFailed.
    if (m_connectForTimer) {
        m_connectForTimer = false;  // the timer tries again at its next tick
        return;
    }
    emit connectFailed(reason);
}

void TdmMain::SendLogin(quint8 directoryFlag) {
    common::LoginRecord login;
    login.userId = OwnId.toStdString();
    // Only the password is encrypted, with the pass-phrase cipher and the chosen code page; the
    // user id is passed as it is.
    login.encryptedPassword = m_cipher.encrypt(OwnPassword.toStdString(), m_codePage);
    login.directoryFlag = directoryFlag;
    SendRecord(login.encode(m_codePage));
}

bool TdmMain::SendRecord(const common::Bytes& record) {
    return m_tcp.write(toQBytes(record));
}

void TdmMain::DropConnection() {
    // Does nothing when there is no connection, so a second drop does not show the loss again or
    // restart tmLog.
    if (m_tcp.state() == Connection::State::Idle) return;
    m_tcp.close();
    onConnectionLost();
}

void TdmMain::onConnectionLost() {
    SetSignedIn(false);
    // Unless NoReconnect is set, the loss starts tmLog, whose ticks try to sign in again every 10
    // s.
    if (!NoReconnect) m_tmLog.start();
}

void TdmMain::tmLogTimer() {
    // On each tick an open connection only gets the login again with flag 1, and a pending connect
    // is left to finish. Otherwise the last endpoint is reopened and the connect is marked as the
    // timer's.
    if (NoReconnect) return;
    if (m_tcp.isEstablished()) {
        SendLogin(1);
        return;
    }
    if (m_tcp.state() == Connection::State::Opening) return;
    m_connectForTimer = true;
    m_tcp.open(m_tcp.endpoint());
}

void TdmMain::StartAliveTimer() {
    // A second call does not restart a running timer, so the 30 s spacing is kept.
    if (!m_tmAlive.isActive()) m_tmAlive.start();
}

void TdmMain::tmAliveTimer() {
    // Keep-alives are sent only while signed in; a tick while signed out does nothing.
    if (SignedIn) SendRecord(common::encodeAlive());
}

// ---- own state ----

void TdmMain::SetSignedIn(bool signedIn) {
    // SignedIn is set before the directory and the windows are told, so anything they read sees
    // the new state.
    SignedIn = signedIn;
    m_directory->SetSignedIn(signedIn);
    if (signedIn) {
        NoReconnect = false;
        // Signing in announces OwnState again. Signing out does not overwrite it, so the word
        // chosen before a loss comes back.
        SetOwnState(OwnState);
        for (ChatWindowHandle* w : ChatWindowsSnapshot()) w->SetSignedIn(true);
        // The own user's SORTGROUP setting picks the tree: "1", which is also the default, means
        // the department tree.
        const bool departments = ReadSetting(OwnId, "SORTGROUP", "1") == "1";
        emit signedInChanged(true, departments);
        // Emits pageRequested(0) on sign-in; on sign-out pageRequested(1) is emitted only when the
        // directory holds no users.
        emit pageRequested(0);
    } else {
        SetOwnState("Offline");
        for (ChatWindowHandle* w : ChatWindowsSnapshot()) w->SetSignedIn(false);
        emit signedInChanged(false, true);
        if (m_directory->Users().empty()) emit pageRequested(1);
    }
}

void TdmMain::SetOwnState(const QString& word) {
    // For example OwnName "Lee" and the word "Away" give the label "Lee(Away)".
    const QString label = OwnName + "(" + word + ")";
    bool female = false;
    Directory& dir = *m_directory;
    // If the own user is in the directory, its entry takes the new word and its gender sets the
    // female flag; otherwise female stays false.
    if (TUser* own = dir.FindUser(OwnId)) {
        dir.UpdateUserState(*own, word, OwnId);
        female = dir.IsFemale(*own);
    }
    // Offline marks every user offline and shows the label, but returns before OwnState is stored
    // or a status record is sent, so the server is not told and the previous word is kept for the
    // next sign-in.
    if (word == "Offline") {
        for (const auto& u : dir.Users()) dir.UpdateUserState(*u, "Offline", OwnId);
        emit ownStateShown(label, word, female);
        return;
    }
    // For any other word, only users already shown Offline go through UpdateUserState again; users
    // shown online keep their entries.
    for (const auto& u : dir.Users())
        if (u->Presence == "Offline") dir.UpdateUserState(*u, "Offline", OwnId);
    emit ownStateShown(label, word, female);
    OwnState = word;
    // The status record carries the own id and the word, encoded in the chosen code page.
    SendRecord(common::StatusRecord{OwnId.toStdString(), word.toStdString()}.encode(m_codePage));
}

void TdmMain::ChooseOwnState(const QString& word) {
    // Ignored while signed out. "Invisible" also needs right 6; without it a warning box appears
    // and the presence does not change.
    if (!SignedIn) return;
    if (word == "Invisible" && !HasRight(6)) {
        emit messageBox(MessageKind::Warning, Text("s_noright"));
        return;
    }
    SetOwnState(word);
}

QStringList TdmMain::LoadContacts(const QString& style, int limit) const {
    QSqlQuery q(m_db.db());
    q.setForwardOnly(true);
    // Only the "recent" list is sorted, by CONTACTTIME ascending; other styles come in whatever
    // order the database returns.
    q.prepare(style == "recent"
                  ? "SELECT CONTACT FROM T_CONTACT WHERE USERID = ? AND CONTACTSTYLE = ? ORDER BY CONTACTTIME"
                  : "SELECT CONTACT FROM T_CONTACT WHERE USERID = ? AND CONTACTSTYLE = ?");
    q.addBindValue(OwnId);
    q.addBindValue(style);
    QStringList out;
    if (!q.exec()) return out;  // a missing list shows as an empty group
    while (q.next() && (limit <= 0 || out.size() < limit)) out << q.value(0).toString();
    return out;
}

}  // namespace kiv::client
