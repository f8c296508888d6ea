#pragma once

#include <QObject>
#include <QStringList>
#include <memory>

#include "client/core/CallAudio.h"
#include "client/core/CallDevices.h"
#include "client/core/Calls.h"
#include "client/core/ClientEvents.h"
#include "client/core/ClientOptions.h"
#include "client/core/ClientSession.h"
#include "client/core/ClientSettings.h"
#include "client/core/Connection.h"
#include "client/core/ContactLists.h"
#include "client/core/ContactStore.h"
#include "client/core/Conversations.h"
#include "client/core/Directory.h"
#include "client/core/FaultReporter.h"
#include "client/core/FileOffers.h"
#include "client/core/HistoryStore.h"
#include "client/core/LocalDatabase.h"
#include "client/core/PresenceWatcher.h"
#include "client/core/RecordRouter.h"
#include "client/core/ServerProbe.h"
#include "client/core/SoundPlayer.h"
#include "client/core/TrayAlert.h"
#include "client/core/UdpChannel.h"
#include "client/core/WindowRegistry.h"
#include "common/CodePage.h"
#include "common/StringCipher.h"
#include "common/TextKeys.h"
#include "common/Translations.h"

namespace kiv::client {

// Where the client's services are made and wired together, once per
// program (no global). It owns every service; each service is given only
// the others it works with, so none of them reaches this object. Windows
// take the services they show from here.
//
// The services exist from construction on; the ones that need the local
// database (settings, contacts, history, session, presence) exist after a
// successful create(). Everything runs on the GUI thread.
class ClientCore : public QObject {
    Q_OBJECT
  public:
    // The platform parts tests replace.
    struct Platform {
        std::unique_ptr<SoundPlayer> sound;  // default: ALSA player
        std::unique_ptr<CallAudio> audio;    // default: ALSA devices, G.729A
        std::unique_ptr<CallVideo> video;    // default: V4L2 or test cameras, XviD
        quint16 udpFirstPort = 1974;
        quint16 udpLastPort = 1984;
    };

    ClientCore(ClientOptions options, Platform platform, QObject* parent = nullptr);
    explicit ClientCore(ClientOptions options, QObject* parent = nullptr);
    ~ClientCore() override;

    // Opens the local database (false: the caller shows keys::kReinstall and
    // ends the program; `error` says why), chooses the code page from
    // --codepage or the setting "CODEPAGE" (default "UTF-8"), makes the
    // services that need the database, and binds the UDP socket
    // (udp().isStarted() tells whether that worked).
    bool create(QString* error = nullptr);

    // Why the named code page was not taken (unknown name), or empty.
    const QString& codePageError() const { return m_codePageError; }
    // The code page of every text on the wire; UTF-8 before create().
    const common::CodePage& codePage() const { return m_codePage; }

    // The home folder with a trailing "/".
    const QString& programFolder() const { return m_programFolder; }
    const common::Translations& texts() const { return m_texts; }
    QString text(common::TextKey key) const { return QString::fromStdString(m_texts.text(key)); }
    const common::StringCipher& cipher() const { return m_cipher; }
    // The computer's IPv4 addresses (or the --local-addresses list).
    const QStringList& localAddresses() const { return m_localAddresses; }

    ClientEvents& events() { return m_events; }
    // Where errors that reach the top of a callback chain are reported.
    FaultReporter& faults() { return m_faults; }
    LocalDatabase& database() { return m_db; }
    Connection& connection() { return m_connection; }
    RecordRouter& router() { return m_router; }
    UdpChannel& udp() { return m_udp; }
    ServerProbe& probe() { return m_probe; }
    Directory& directory() { return m_directory; }
    WindowRegistry& windows() { return m_windows; }
    SoundEffects& sounds() { return m_sounds; }
    TrayAlert& trayAlert() { return m_trayAlert; }
    // After create():
    ClientSettings& settings() { return *m_settings; }
    ContactStore& contacts() { return *m_contacts; }
    ContactLists& contactLists() { return *m_contactLists; }
    HistoryStore& history() { return *m_history; }
    ClientSession& session() { return *m_session; }
    Conversations& conversations() { return *m_conversations; }
    FileOffers& fileOffers() { return m_fileOffers; }
    Calls& calls() { return *m_calls; }
    CallAudio& callAudio() { return *m_audio; }
    CallVideo& callVideo() { return *m_video; }
    const SessionState& state() const { return m_session->state(); }

  private:
    ClientOptions m_options;
    QString m_programFolder;
    common::Translations m_texts;
    common::StringCipher m_cipher;
    common::CodePage m_codePage = common::CodePage::utf8();
    QString m_codePageError;
    QStringList m_localAddresses;

    ClientEvents m_events;
    FaultReporter m_faults{m_events, m_texts};
    LocalDatabase m_db;
    Connection m_connection;
    RecordRouter m_router{m_connection};
    UdpChannel m_udp;
    ServerProbe m_probe;
    Directory m_directory{m_texts};
    WindowRegistry m_windows;
    FileOffers m_fileOffers{m_router, m_windows, m_codePage};
    SoundEffects m_sounds;
    TrayAlert m_trayAlert{m_windows, m_sounds};
    std::unique_ptr<ClientSettings> m_settings;
    std::unique_ptr<ContactStore> m_contacts;
    std::unique_ptr<ContactLists> m_contactLists;
    std::unique_ptr<HistoryStore> m_history;
    std::unique_ptr<ClientSession> m_session;
    std::unique_ptr<PresenceWatcher> m_presence;
    std::unique_ptr<Conversations> m_conversations;
    std::unique_ptr<CallAudio> m_audio;
    std::unique_ptr<CallVideo> m_video;
    std::unique_ptr<CallDevices> m_callDevices;
    std::unique_ptr<Calls> m_calls;
};

}  // namespace kiv::client
