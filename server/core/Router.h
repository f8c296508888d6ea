#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "common/CodePage.h"
#include "common/Mutex.h"
#include "common/MutexLock.h"
#include "common/RecordReader.h"
#include "common/StringCipher.h"
#include "common/Translations.h"
#include "server/core/DbExecutor.h"
#include "server/core/DirectoryCache.h"
#include "server/core/OfflineStore.h"
#include "server/core/ServerConfig.h"
#include "server/core/ServerObserver.h"
#include "server/core/SessionHandler.h"
#include "server/core/SessionRegistry.h"

namespace kiv::server {

// What every session is told at sign-in: read once when the program starts
// (file limit and encryption) and at each Start (ports, address text).
struct SessionSettings {
    std::uint16_t tcpPort = 7412, ftpPort = 7416, udpPort = 7418;
    bool limitFileTrans = true;
    int limitFileSize = 3;
    bool encryptMsg = true;
    std::string addressText;  // the "Server address" text, CR LF after each address
    ServerSettings::Limits limits;
};

class RelayBatch;
class SignInThrottle;

// The record handlers of the sessions: sign-in, presence, password and
// detail changes, the relay of messages and file offers, the offline store
// (through OfflineStore) and its replay, and the disconnect handling. The
// sessions' SessionHandler.
//
// Names are matched ignoring ASCII letter case. Only signed-in sessions
// receive relayed records; records that speak for another user than the
// session's own, or come from a session that has not signed in, are dropped;
// so is a "login" on a connection that has signed in once.
class Router final : public SessionHandler {
public:
    Router(SessionRegistry& registry, DbExecutor& db, ServerObserver& observer, const common::CodePage& cp,
           const common::Translations& texts, SignInThrottle& throttle);

    void setSettings(const SessionSettings& s) EXCLUDES(m_settingsMutex);  // before sessions exist (at Start)
    SessionSettings settings() const EXCLUDES(m_settingsMutex);

    // A new connection: registered, shown, counted, started. False when
    // too many connections that have not signed in come from its address or
    // from everywhere: then nothing is done and the caller lets it go.
    bool accepted(const std::shared_ptr<Session>& s);
    // Whether the session has signed in (any thread).
    bool signedIn(const Session& s) override;
    // Handles one record. Returns true when done; false when the handler
    // finishes later and then calls the session's resume().
    bool handle(const std::shared_ptr<Session>& s, common::RawRecord&& record) override;
    // A "chat" record, relayed byte for byte: gathered with the session's
    // earlier records to the same receiver in the session's RelayBatch.
    // `inReadBuffer`: the bytes lie in the session's current read and stay
    // valid until flushRelay(), which the session calls before that read's
    // bytes are reused; otherwise they are copied.
    void relayChat(const std::shared_ptr<Session>& s, common::ByteView record, bool inReadBuffer) override;
    // The connection has ended: registry, console, "Offline" broadcast.
    void disconnected(const std::shared_ptr<Session>& s) override;

    // Relays the "chat" records a session has gathered from one read (its
    // RelayBatch): one write per receiver instead of one per record. Runs on
    // the session's strand.
    void flushRelay(const std::shared_ptr<Session>& s) override;
    // Drops what the session has gathered, unsent (session's strand).
    void discardRelay(Session& s) override;

    // Records queued for a session that closed before they were written:
    // messages and file offers are stored for the session's user.
    void undelivered(const Session& s, const std::vector<SharedRecord>& records) override;

    // Writes an "avinvite" record to every signed-in session of `target`
    // (letter case ignored). Nothing is stored when there is none.
    void relayAvInvite(const std::string& target, common::Bytes record);
    // True when `name` is signed in on a connection from the address `ip`
    // (letter case of the name ignored): only then does the server relay a
    // datagram that claims to come from that user.
    bool signedInFrom(const std::string& name, const std::string& ip);
    const common::CodePage& codePage() const { return m_cp; }

    // Sends "kikout" with `reason` to one session (the console's Disconnect).
    bool kickOut(std::uint64_t sessionId, const std::string& reason);

    // The directory text sent at sign-in is cached (see DirectoryCache).
    // Call this after any change of users or departments made by this
    // process outside the session handlers (the console's administration
    // forms); "chginfo" calls it itself. Any thread.
    void invalidateDirectory() { m_directory.invalidate(); }

    void diagnostic(const Session& s, const std::string& text) override;
    void log(const std::string& text);

private:
    struct SignInResult;

    void onLogin(const std::shared_ptr<Session>& s, const common::RawRecord& r);
    void finishLogin(const std::shared_ptr<Session>& s, const SignInResult& result);
    // The three outcomes of a sign-in: the check failed, the account was
    // refused, or the session signs in.
    void abandonSignIn(const std::shared_ptr<Session>& s, const std::string& error);
    void refuseSignIn(const std::shared_ptr<Session>& s, const SignInResult& result) EXCLUDES(m_registry.mutex());
    void completeSignIn(const std::shared_ptr<Session>& s, const SignInResult& result) EXCLUDES(m_registry.mutex());
    // The steps of completeSignIn() under the list lock, in this order.
    // Ends any earlier sign-in of `s` and every other session signed in
    // under the same name (told with "kikout").
    void closeEarlierSignIns(Session& s, const std::string& upper) REQUIRES(m_registry.mutex());
    void markSignedIn(Session& s, const std::string& upper, const UserAccount& account)
        REQUIRES(m_registry.mutex());
    // Queues the "suclog" with the online list of every connection.
    void sendSignInReply(Session& s, const SignInResult& result, const SessionSettings& settings)
        REQUIRES(m_registry.mutex());
    bool onStatus(const std::shared_ptr<Session>& s, common::RawRecord&& r);
    // Broadcasts a presence record of `s` while it is still signed in.
    void broadcastPresence(Session& s, common::ByteView record) EXCLUDES(m_registry.mutex());
    void onChgPass(const std::shared_ptr<Session>& s, common::RawRecord&& r);
    void onChgInfo(const std::shared_ptr<Session>& s, common::RawRecord&& r);
    void onMultChat(const std::shared_ptr<Session>& s, common::RawRecord&& r);
    void onFileSend(const std::shared_ptr<Session>& s, common::RawRecord&& r);

    // True when `s` has signed in as `name` (letter case ignored).
    bool speaksFor(const Session& s, const std::string& name) EXCLUDES(m_registry.mutex());
    // True when `s` has signed in as exactly `name`, the account's UserLog
    // (sign-in matches it exactly): for records that change the account.
    bool isOwnAccount(const Session& s, const std::string& name) EXCLUDES(m_registry.mutex());
    // The session's batch of gathered "chat" records, made on first use
    // (session's strand). Null when `create` is false and there is none.
    RelayBatch* relayBatch(Session& s, bool create);
    // Queues a presence record for every connection; takes the held list
    // lock and releases it. Not checked by the analysis, which cannot follow
    // a scoped lock handed to a function: the body releases and retakes
    // `lock` (the list lock) around the queueing.
    void broadcast(common::MutexLock& lock, common::ByteView record) RELEASE(m_registry.mutex())
        NO_THREAD_SAFETY_ANALYSIS;
    // Sets info.onlineLine from its name and presence (list lock held).
    void setOnlineLine(SessionInfo& info) const REQUIRES(m_registry.mutex());
    ClientRow rowOf(const Session& s) const REQUIRES(m_registry.mutex());

    common::Mutex m_broadcastMutex;  // one broadcast at a time; taken with the list lock held
    SessionRegistry& m_registry;
    DbExecutor& m_db;
    ServerObserver& m_observer;
    const common::CodePage& m_cp;
    const common::Translations& m_texts;
    const common::StringCipher m_cipher;
    SignInThrottle& m_throttle;
    DirectoryCache m_directory;
    OfflineStore m_offline;
    mutable common::Mutex m_settingsMutex;
    SessionSettings m_settings GUARDED_BY(m_settingsMutex);
};

}  // namespace kiv::server
