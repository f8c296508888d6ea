/*
 * Drives the client's sign-in lifecycle on top of Connection and RecordRouter. signIn opens the
 * connection, onEstablished sends "login", and the router hands the server's session records to
 * the on* handlers registered in the constructor. A lost connection goes through onConnectionLost
 * to the reconnect timer. Each tick reopens the connection with m_connectForTimer set, so a failed
 * attempt stays silent and the next login carries directory flag 1. setSignedIn and setOwnState
 * keep the Directory, the window registry and ClientEvents listeners in step with m_state, and
 * every outgoing record passes through sendRecord.
 */
#include "client/core/ClientSession.h"

#include <exception>

#include "client/core/ClientEvents.h"
#include "client/core/ClientSettings.h"
#include "client/core/ContactStore.h"
#include "client/core/Directory.h"
#include "client/core/RecordRouter.h"
#include "client/core/ServerProbe.h"
#include "client/core/WindowRegistry.h"
#include "common/SessionRecords.h"
#include "common/TextKeys.h"

namespace kiv::client {

namespace {

// QString::fromStdString reads the bytes as UTF-8.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Copies the buffer into a QByteArray of the same length, viewing its elements as char.
QByteArray toQBytes(const common::Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

}  // namespace

// Intervals are in milliseconds. The reconnect and keep-alive timers repeat until stopped; only
// the change-answer timer is single-shot.
ClientSession::ClientSession(Services services, QObject* parent) : QObject(parent), m_s(std::move(services)) {
    m_reconnectTimer.setInterval(10000);
    m_keepAliveTimer.setInterval(30000);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &ClientSession::reconnectTick);
    connect(&m_keepAliveTimer, &QTimer::timeout, this, &ClientSession::keepAliveTick);
    m_changeAnswerTimer.setInterval(15000);
    // Single-shot, so one missing echo gives one warning; changePassword restarts it and onChgPass
    // stops it.
    m_changeAnswerTimer.setSingleShot(true);
    connect(&m_changeAnswerTimer, &QTimer::timeout, this,
            [this] { emit m_s.events.messageBox(MessageKind::Warning, text(keys::kPwdnotchanged)); });
    Connection& c = m_s.connection;
    connect(&c, &Connection::established, this, &ClientSession::onEstablished);
    connect(&c, &Connection::failed, this, &ClientSession::onConnectFailed);
    connect(&c, &Connection::closed, this, &ClientSession::onConnectionLost);
    connect(&m_s.router, &RecordRouter::streamBroken, this, &ClientSession::dropConnection);
    using common::Command;
    // Binds a member-function pointer to the router's receiver for one command. For example, a
    // "suclog" record reaches onSucLog, which decodes the raw bytes itself.
    const auto route = [this](Command command, void (ClientSession::*handler)(const common::RawRecord&)) {
        m_s.router.setReceiver(command, [this, handler](const common::RawRecord& r) { (this->*handler)(r); });
    };
    route(Command::SucLog, &ClientSession::onSucLog);
    route(Command::FailLog, &ClientSession::onFailLog);
    route(Command::ChgPass, &ClientSession::onChgPass);
    route(Command::ChgInfo, &ClientSession::onChgInfo);
    route(Command::KikOut, &ClientSession::onKikOut);
}

ClientSession::~ClientSession() = default;

QString ClientSession::text(common::TextKey key) const {
    return q(m_s.texts.text(key));
}

// ---- connection ----

void ClientSession::stopConnection() {
    // Stopped first, so a pending tick cannot reopen the connection after the close.
    m_reconnectTimer.stop();
    // Read before close(), which leaves the connection Idle.
    const bool wasEstablished = m_s.connection.isEstablished();
    m_connectForTimer = false;
    // Connection::close emits neither closed nor failed, so onConnectionLost does not run and the
    // reconnect timer stays stopped; the display is switched below instead.
    m_s.connection.close();
    // The display follows the loss; the re-sign-in does not start.
    if (wasEstablished) setSignedIn(false);
}

void ClientSession::signIn(const QString& userId, const QString& password, const ServerEndpoint& endpoint) {
    m_state.ownId = userId;
    m_state.ownPassword = password;
    m_state.useProxy = endpoint.proxy.use;
    // A connect started by hand is reported through connectFailed, and its login carries directory
    // flag 0.
    m_connectForTimer = false;
    // The button is disabled while signing in; onSucLog and onFailLog enable it again.
    emit m_s.events.loginButtonChanged(text(keys::kSigning), false);
    m_s.connection.open(endpoint);
}

void ClientSession::onEstablished() {
    // The timer keeps running through failed attempts and stops only here, once a connection is
    // up.
    m_reconnectTimer.stop();
    // The router starts afresh for the new stream.
    m_s.router.reset();
    // Flag 1 when the re-sign-in opened this connection, 0 when signIn did; the flag is cleared
    // after its one use.
    sendLogin(m_connectForTimer ? 1 : 0);
    m_connectForTimer = false;
}

void ClientSession::onConnectFailed(const QString& reason) {
    if (m_connectForTimer) {
        // The reconnect timer is still active because only onEstablished stops it.
        m_connectForTimer = false;  // the timer tries again at its next tick
        return;
    }
    emit m_s.events.connectFailed(reason);
}

void ClientSession::sendLogin(quint8 directoryFlag) {
    common::LoginRecord login;
    login.userId = m_state.ownId.toStdString();
    // The password goes out encrypted with the session's cipher and code page.
    login.encryptedPassword = m_s.cipher.encrypt(m_state.ownPassword.toStdString(), m_s.codePage);
    login.directoryFlag = directoryFlag;
    // The result is ignored: a failed write makes Connection close itself and queue closed, which
    // reaches onConnectionLost.
    sendRecord(login.encode(m_s.codePage));
}

namespace {

// Each detail and its field in the record.
struct DetailField {
    // The pairs are member pointers, so one table serves both reading OwnDetails and filling
    // ChgInfoRecord.
    QString OwnDetails::*detail;
    std::string common::ChgInfoRecord::*field;
};
// Feeds both changeDetails and OwnDetails::capacity. Two names differ between the structures:
// region maps to state, and handset maps to handSet.
constexpr DetailField kDetailFields[] = {
    {&OwnDetails::firstName, &common::ChgInfoRecord::firstName},
    {&OwnDetails::lastName, &common::ChgInfoRecord::lastName},
    {&OwnDetails::gender, &common::ChgInfoRecord::gender},
    {&OwnDetails::jobTitle, &common::ChgInfoRecord::jobTitle},
    {&OwnDetails::email, &common::ChgInfoRecord::email},
    {&OwnDetails::address, &common::ChgInfoRecord::address},
    {&OwnDetails::postCode, &common::ChgInfoRecord::postCode},
    {&OwnDetails::handset, &common::ChgInfoRecord::handSet},
    {&OwnDetails::phone, &common::ChgInfoRecord::phone},
    {&OwnDetails::region, &common::ChgInfoRecord::state},
    {&OwnDetails::city, &common::ChgInfoRecord::city},
    {&OwnDetails::birthday, &common::ChgInfoRecord::birthday},
    {&OwnDetails::remark, &common::ChgInfoRecord::remark},
    {&OwnDetails::fax, &common::ChgInfoRecord::fax},
};

}  // namespace

// Linear search by member pointer. capacity(&OwnDetails::city) returns
// ChgInfoRecord::capacity(&ChgInfoRecord::city); a member without a row gives 0.
int OwnDetails::capacity(QString OwnDetails::*member) {
    for (const DetailField& f : kDetailFields)
        if (f.detail == member) return static_cast<int>(common::ChgInfoRecord::capacity(f.field));
    return 0;
}

bool ClientSession::changeDetails(const OwnDetails& details) {
    common::ChgInfoRecord r;
    r.userId = m_state.ownId.toStdString();
    // Every detail is copied. The directory is not touched here; only the server's echo in
    // onChgInfo updates it.
    for (const DetailField& f : kDetailFields) r.*f.field = (details.*f.detail).toStdString();
    return sendRecord(r.encode(m_s.codePage));
}

bool ClientSession::changePassword(const QString& newPassword) {
    const common::ChgPassRecord r{m_state.ownId.toStdString(), newPassword.toStdString()};
    if (!sendRecord(r.encode(m_s.codePage))) return false;
    // Started only after a successful write, so a failed write never produces the later "not
    // changed" warning.
    m_changeAnswerTimer.start();
    return true;
}

bool ClientSession::sendRecord(const common::Bytes& record) {
    return m_s.connection.write(toQBytes(record));
}

void ClientSession::dropConnection() {
    // With nothing open this returns at once, so the loss is handled once even if called again
    // after the close.
    if (m_s.connection.state() == Connection::State::Idle) return;
    m_s.connection.close();
    // Called directly because close() does not emit closed.
    onConnectionLost();
}

void ClientSession::onConnectionLost() {
    setSignedIn(false);
    // noReconnect is set by onKikOut and cleared by a successful sign-in.
    if (!m_state.noReconnect) m_reconnectTimer.start();
}

void ClientSession::reconnectTick() {
    // onKikOut sets noReconnect only after dropConnection has started the timer, so this check is
    // what stops a kicked-out client from signing in again.
    if (m_state.noReconnect) return;
    if (m_s.connection.isEstablished()) {
        // An open connection needs only the login again, with directory flag 1.
        sendLogin(1);
        return;
    }
    // An attempt in progress is left to finish, so ticks never stack up attempts.
    if (m_s.connection.state() == Connection::State::Opening) return;
    m_connectForTimer = true;
    // Reuses the last endpoint; Connection::open drops any old socket first.
    m_s.connection.open(m_s.connection.endpoint());
}

void ClientSession::startKeepAlive() {
    // The guard keeps a second call from resetting the 30 s period.
    if (!m_keepAliveTimer.isActive()) m_keepAliveTimer.start();
}

void ClientSession::keepAliveTick() {
    // The timer runs regardless; "alive" goes out only while signed in.
    if (m_state.signedIn) sendRecord(common::encodeAlive());
}

// ---- own state ----

void ClientSession::setSignedIn(bool signedIn) {
    m_state.signedIn = signedIn;
    m_s.directory.setSignedIn(signedIn);
    if (signedIn) {
        // A successful sign-in lifts the block that a kick-out set.
        m_state.noReconnect = false;
        // Re-shows the remembered presence and sends it to the server.
        setOwnState(m_state.ownState);
        m_s.windows.setSignedIn(true);
        // The second argument is the user's sort-by-department flag; signing out passes true.
        emit m_s.events.signedInChanged(true, m_s.settings.flag(settings::kSortByDepartment, m_state.ownId));
        emit m_s.events.pageRequested(0);
    } else {
        setOwnState(presenceText(Presence::Offline));
        m_s.windows.setSignedIn(false);
        emit m_s.events.signedInChanged(false, true);
        // Page 1 is requested only when the directory holds no users.
        if (m_s.directory.users().empty()) emit m_s.events.pageRequested(1);
    }
}

// The label joins the name and the word. For example, ownName "Desk 4" and word "Away" give "Desk
// 4(Away)".
void ClientSession::setOwnState(const QString& word) {
    const QString label = m_state.ownName + "(" + word + ")";
    const QString offline = presenceText(Presence::Offline);
    bool female = false;
    Directory& dir = m_s.directory;
    // Every path below reaches endUpdate.
    dir.beginUpdate();  // every user below is ordered and counted once
    if (User* own = dir.findUser(m_state.ownId)) {
        dir.updateUserState(*own, word, m_state.ownId);
        female = dir.isFemale(*own);
    }
    // Offline is only shown: ownState is not stored and nothing is sent, so the last chosen
    // presence comes back at the next setSignedIn(true).
    if (word == offline) {
        for (const auto& u : dir.users()) dir.updateUserState(*u, offline, m_state.ownId);
        dir.endUpdate();
        emit m_s.events.ownStateShown(label, word, female);
        return;
    }
    // Users already shown offline get the offline state applied again.
    for (const auto& u : dir.users())
        if (u->presence == offline) dir.updateUserState(*u, offline, m_state.ownId);
    dir.endUpdate();
    emit m_s.events.ownStateShown(label, word, female);
    // Stored before sending, so the remembered presence holds even if the write fails.
    m_state.ownState = word;
    sendRecord(common::StatusRecord{m_state.ownId.toStdString(), word.toStdString()}.encode(m_s.codePage));
}

void ClientSession::chooseOwnState(const QString& word) {
    if (!m_state.signedIn) return;
    // Compares against the translated text of Invisible; any other word needs no right.
    if (word == presenceText(Presence::Invisible) && !m_state.hasRight(common::Right::Invisible)) {
        emit m_s.events.messageBox(MessageKind::Warning, text(keys::kNoright));
        return;
    }
    setOwnState(word);
}

// ---- session records ----

void ClientSession::onSucLog(const common::RawRecord& r) {
    // The button comes back first, even for a record that does not decode or one that arrives
    // while already signed in.
    emit m_s.events.loginButtonChanged(text(keys::kLog), true);
    const auto rec = common::SucLogRecord::decode(r.bytes, m_s.codePage);
    // A second "suclog" while signed in is ignored.
    if (!rec || m_state.signedIn) return;
    ClientSettings& st = m_s.settings;
    // Remembering where the user signed in must not stop the sign-in: a
    // settings store that fails (a full disk) is reported once it is done.
    std::exception_ptr settingsFailure;
    // An empty directory text leaves the settings, ownName and the trees as they are.
    if (!rec->directoryText.empty()) {
        try {
            const QString lastUser = st.value(settings::kLastUser);
            // lastUser is read before kLastUser is overwritten below, so the hide flag is the
            // previous sign-in's user's.
            if (st.flag(settings::kStartHidden, lastUser)) emit m_s.events.hideMainWindowRequested();
            const ServerEndpoint& ep = m_s.connection.endpoint();
            st.setValue(settings::kServer, ep.host);
            st.setValue(settings::kPort, QString::number(ep.port));
            st.setValue(settings::kLastUser, m_state.ownId);
        } catch (const SettingsError&) {
            settingsFailure = std::current_exception();
        }
        m_state.ownName = q(rec->displayName);
        // Builds the trees from the directory lines, the "Always" contacts and up to 20 "Recent"
        // ones. The returned own entry replaces the typed id and name with the directory's.
        const auto own =
            m_s.directory.buildTrees(splitLines(q(rec->directoryText)), m_state.ownId,
                                     m_s.contacts.load(m_state.ownId, ContactStore::List::Always),
                                     m_s.contacts.load(m_state.ownId, ContactStore::List::Recent, 20));
        if (own) {
            m_state.ownId = own->id;
            m_state.ownName = own->name;
            m_state.ownDeptId = own->deptId;
            m_state.ownDeptName = own->deptName;
        }
    }
    m_state.serverTcpPort = rec->tcpPort;
    m_state.serverFtpPort = rec->ftpPort;
    m_state.serverUdpPort = rec->udpPort;
    m_state.rights = q(rec->rights);
    m_state.encryptMessages = rec->encryptMessages != 0;
    m_state.fileLimitMB = rec->fileLimitMB;
    // A file limit of 0 means no limit.
    m_state.fileLimitOn = rec->fileLimitMB != 0;
    // probeServers is optional; an empty function is skipped.
    if (m_s.probeServers)
        m_s.probeServers(q(rec->serverAddresses), static_cast<quint16>(m_state.serverUdpPort));
    m_s.directory.applyOnlineList(splitLines(q(rec->onlineListText)), m_state.ownId);
    // This also announces the presence to the server through setOwnState.
    setSignedIn(true);
    // Rethrown only after the sign-in is complete, so the caller sees the settings failure while
    // the session is already signed in.
    if (settingsFailure) std::rethrow_exception(settingsFailure);
}

void ClientSession::onFailLog(const common::RawRecord& r) {
    emit m_s.events.loginButtonChanged(text(keys::kLog), true);
    // A refused login does not start the reconnect timer.
    setSignedIn(false);
    const auto rec = common::FailLogRecord::decode(r.bytes, m_s.codePage);
    // Only these two reasons are shown; any other reason passes silently.
    if (rec && (rec->reason == "invalid username" || rec->reason == "invalid password"))
        emit m_s.events.messageBox(MessageKind::Error, text(keys::kWronguser));
}

void ClientSession::onChgPass(const common::RawRecord& r) {
    const auto rec = common::ChgPassRecord::decode(r.bytes, m_s.codePage);
    // An echo for another user is ignored and leaves the timer running.
    if (!rec || q(rec->userId) != m_state.ownId) return;
    m_changeAnswerTimer.stop();
    emit m_s.events.messageBox(MessageKind::Information, text(keys::kChgPassWD));
    // The next sendLogin uses the echoed password.
    m_state.ownPassword = q(rec->newPassword);
    // A remembered password follows the change, or the next automatic
    // sign-in would use the old one.
    ClientSettings& st = m_s.settings;
    if (st.flag(settings::kRememberPassword, m_state.ownId))
        st.setValue(settings::kPassword, m_state.ownPassword, m_state.ownId);
}

void ClientSession::onChgInfo(const common::RawRecord& r) {
    const auto rec = common::ChgInfoRecord::decode(r.bytes, m_s.codePage);
    if (!rec || q(rec->userId) != m_state.ownId) return;
    emit m_s.events.messageBox(MessageKind::Information, text(keys::kChgDetails));
    // The directory entry takes the echoed values, with state mapped to region and handSet to
    // handset.
    if (User* own = m_s.directory.findUser(m_state.ownId)) {
        own->firstName = q(rec->firstName);
        own->lastName = q(rec->lastName);
        own->gender = q(rec->gender);
        own->jobTitle = q(rec->jobTitle);
        own->email = q(rec->email);
        own->address = q(rec->address);
        own->postCode = q(rec->postCode);
        own->handset = q(rec->handSet);
        own->phone = q(rec->phone);
        own->region = q(rec->state);
        own->city = q(rec->city);
        own->birthday = q(rec->birthday);
        own->remark = q(rec->remark);
        own->fax = q(rec->fax);
    }
    const bool chinese = m_s.texts.language() == common::Language::SimplifiedChinese;
    // With Simplified Chinese the name becomes the first name; otherwise it becomes the id.
    m_state.ownName = chinese ? q(rec->firstName) : m_state.ownId;
    // Re-shows the label with the new name and re-sends the presence.
    setOwnState(m_state.ownState);
}

void ClientSession::onKikOut(const common::RawRecord& r) {
    const auto rec = common::KikOutRecord::decode(r.bytes, m_s.codePage);
    // A record that does not decode gives an empty reason, which still gets the balloon.
    const QString reason = rec ? q(rec->reason) : QString();
    dropConnection();
    if (reason != "faillog") emit m_s.events.balloon(text(keys::kDisconnect), reason, BalloonIcon::Warning, 30);
    // See reconnectTick: the timer started by dropConnection stays harmless because of this flag.
    m_state.noReconnect = true;
    emit m_s.events.pageRequested(1);
}

}  // namespace kiv::client
