/*
 * Builds the client's services and wires them together. The constructor makes the services that
 * need no database, using default sound, audio and video parts when the platform gives none. It
 * connects router batches to directory updates, each sign-in to the UDP channel's server name, and
 * UDP echoes to the server probe. create() then opens the database, picks the code page and makes
 * the database-backed services in dependency order, each taking references to services already
 * made, and binds the UDP socket last. The destructor stops the call devices before the connection
 * closes.
 */
#include "client/core/ClientCore.h"

#include <QCoreApplication>
#include <QDir>

#include "client/core/LocalAddresses.h"

namespace kiv::client {

namespace {

// Adds the slash only when it is missing: "/opt/kiv" becomes "/opt/kiv/", and "/opt/kiv/" stays as
// it is.
QString withSlash(QString folder) {
    if (!folder.endsWith('/')) folder += '/';
    return folder;
}

// An empty --home means the executable's folder, and a relative one is made absolute, so the
// stored home and m_programFolder name the same place.
QString homeFolder(const ClientOptions& o) {
    return QDir(o.home.isEmpty() ? QCoreApplication::applicationDirPath() : o.home).absolutePath();
}

// When the platform passes no player, the ALSA player is made instead.
std::unique_ptr<SoundPlayer> playerOrDefault(std::unique_ptr<SoundPlayer> p) {
    return p ? std::move(p) : std::make_unique<AlsaSoundPlayer>();
}

}  // namespace

ClientCore::ClientCore(ClientOptions options, QObject* parent)
    : ClientCore(std::move(options), Platform{}, parent) {}

ClientCore::ClientCore(ClientOptions options, Platform platform, QObject* parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_programFolder(withSlash(homeFolder(m_options))),
      m_texts(common::Translations::builtIn(common::Program::Client)),
      m_cipher(common::StringCipher::kPassPhrase),
      m_localAddresses(localIpv4Addresses(m_options.localAddresses)),
      m_udp(m_codePage, platform.udpFirstPort, platform.udpLastPort),
      m_sounds(playerOrDefault(std::move(platform.sound)), m_programFolder),
      m_audio(platform.audio ? std::move(platform.audio) : makeDefaultCallAudio()),
      m_video(platform.video ? std::move(platform.video) : makeDefaultCallVideo()) {
    // Stores the resolved folder back so that create() opens the database against the same
    // absolute home that m_programFolder names.
    m_options.home = homeFolder(m_options);
    m_directory.onUserStateChanged = [this](const User& user) { m_windows.userStateChanged(user); };
    // An error thrown while a record is handled is reported with its command, as in: handling a
    // "avinvite" record.
    m_router.onReceiverError = [this](const QString& command, const QString& what) {
        m_faults.report("handling a \"" + command + "\" record", what);
    };
    connect(&m_router, &RecordRouter::batchStarted, &m_directory, &Directory::beginUpdate);
    connect(&m_router, &RecordRouter::batchFinished, &m_directory, &Directory::endUpdate);
    // The server's name is looked up once per sign-in, in the background,
    // for the call steps that go to the server.
    connect(&m_events, &ClientEvents::signedInChanged, this, [this](bool signedIn) {
        if (signedIn) m_udp.setServerName(m_connection.endpoint().host);
    });
    m_udp.setEchoReceiver([this](const common::CServerDatagram& echo) {
        m_probe.handleEcho(echo, m_localAddresses, m_udp.localPort());
    });
}

ClientCore::~ClientCore() {
    // A running call's devices close before anything they report to goes.
    if (m_video) m_video->stop();
    if (m_audio) m_audio->stop();
    m_connection.close();
}

bool ClientCore::create(QString* error) {
    auto opened = m_db.open(m_options.database, m_options.home);
    // On failure nothing that needs the database is made, so settings(), session() and the other
    // after-create() accessors must not be used.
    if (!opened) {
        if (error) *error = QString::fromStdString(opened.error());
        return false;
    }
    m_settings = std::make_unique<ClientSettings>(m_db.db());
    // Reading the setting may throw SettingsError. Its text becomes the error, and create() fails
    // with the settings already made but nothing after them.
    try {
        m_codePage =
            chooseCodePage(m_options.codePage, m_settings->value(settings::kCodePage), &m_codePageError);
    } catch (const SettingsError& e) {
        if (error) *error = QString::fromStdString(e.what());
        return false;
    }
    m_contacts = std::make_unique<ContactStore>(m_db.db());
    m_history = std::make_unique<HistoryStore>(m_db.db());
    // The session's last service starts a server probe, and the probe's datagrams go out through
    // the UDP socket.
    m_session = std::make_unique<ClientSession>(ClientSession::Services{
        m_connection, m_router, *m_settings, *m_contacts, m_directory, m_windows, m_events, m_texts, m_cipher,
        m_codePage, [this](const QString& addressText, quint16 serverUdpPort) {
            m_probe.probe(addressText, serverUdpPort, m_codePage,
                          [this](const QString& host, quint16 port, const QByteArray& datagram) {
                              return m_udp.send(host, port, datagram);
                          });
        }});
    m_presence = std::make_unique<PresenceWatcher>(PresenceWatcher::Services{
        m_router, m_directory, m_session->state(), *m_settings, m_sounds, m_events, m_texts, m_codePage});
    m_contactLists = std::make_unique<ContactLists>(
        ContactLists::Services{*m_contacts, m_directory, m_session->state(), m_events});
    m_conversations = std::make_unique<Conversations>(Conversations::Services{
        [this](const common::Bytes& records) { return m_session->sendRecord(records); }, m_router, m_windows,
        m_directory, m_session->state(), *m_settings, *m_history, *m_contactLists, m_events, m_texts,
        m_cipher, m_codePage});
    // The order matters: each service takes references to those made above it, and Calls needs the
    // conversations and the device choice.
    m_callDevices = std::make_unique<CallDevices>(*m_settings, *m_audio);
    m_calls = std::make_unique<Calls>(Calls::Services{
        m_udp, m_router, m_windows, *m_conversations, m_session->state(), m_connection, m_probe,
        *m_callDevices, m_sounds, m_events, m_texts, m_codePage, m_localAddresses, *m_audio, *m_video});
    // The alert for a hidden conversation is a message alert: it sounds
    // only when the user wants sounds for messages.
    m_trayAlert.setSoundOn(
        [this] { return m_settings->flag(settings::kMessageSound, m_session->state().ownId); });
    m_fileOffers.sendRecords = [this](const common::Bytes& records) {
        return m_session->sendRecord(records);
    };
    // create() still returns true when binding fails; udp().isStarted() tells whether it worked.
    m_udp.start();
    return true;
}

}  // namespace kiv::client
