#include "server/core/Router.h"

#include <unordered_set>

#include "common/Datagrams.h"
#include "common/MessageRecords.h"
#include "common/Presence.h"
#include "common/Record.h"
#include "common/SessionRecords.h"
#include "common/TextKeys.h"
#include "server/core/RelayBatch.h"
#include "server/core/SignInThrottle.h"
#include "server/core/SystemInfo.h"

namespace kiv::server {

using common::Command;
using common::RawRecord;

namespace {

std::vector<std::string> memberLines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

// A gathered relay is written once it reaches this size.
constexpr std::size_t kMaxRelayBatch = 64 * 1024;

}  // namespace

struct Router::SignInResult {
    enum class Kind { Ok, InvalidUsername, InvalidPassword, Failed } kind = Kind::Failed;
    bool throttled = false;  // refused without a check: not another failure
    UserAccount account;
    std::shared_ptr<const common::Bytes> directory;  // wire bytes; null without directory text
    bool wantDirectory = false;
    std::string error;
};

Router::Router(SessionRegistry& registry, DbExecutor& db, ServerObserver& observer,
               const common::CodePage& cp, const common::Translations& texts, SignInThrottle& throttle)
    : m_registry(registry),
      m_db(db),
      m_observer(observer),
      m_cp(cp),
      m_texts(texts),
      m_throttle(throttle),
      m_directory(cp),
      m_offline(registry, db, observer, cp) {}

void Router::setSettings(const SessionSettings& s) {
    common::MutexLock lock(m_settingsMutex);
    m_settings = s;
    m_offline.setReplayBatch(s.limits.replayBatch);
}

SessionSettings Router::settings() const {
    common::MutexLock lock(m_settingsMutex);
    return m_settings;
}

void Router::log(const std::string& text) {
    m_observer.logLine(nowText() + text);
}

void Router::diagnostic(const Session& s, const std::string& text) {
    m_observer.diagnostic(s.peerAddress() + ":" + std::to_string(s.peerPort()) + ": " + text);
}

ClientRow Router::rowOf(const Session& s) const {
    return ClientRow{s.id(),
                     s.info.signedIn ? s.info.name : m_texts.text(keys::kNewsign),
                     s.info.department,
                     s.info.ip,
                     s.info.port,
                     s.info.signInTime};
}

bool Router::accepted(const std::shared_ptr<Session>& s) {
    ClientRow row;
    std::size_t count;
    const ServerSettings::Limits limits = settings().limits;
    {
        common::MutexLock lock(m_registry.mutex());
        // Connections that never sign in cost every sign-in a line of its
        // online list and hold a socket: only so many at a time.
        if (m_registry.unsignedCount() >= static_cast<std::size_t>(limits.maxUnsigned) ||
            m_registry.unsignedFrom(s->info.ip) >= static_cast<std::size_t>(limits.maxUnsignedPerAddress)) {
            m_observer.diagnostic(s->peerAddress() + ":" + std::to_string(s->peerPort()) +
                                  ": too many connections that have not signed in; refused");
            return false;
        }
        s->info.name = m_texts.text(keys::kNewsign);
        setOnlineLine(s->info);
        s->info.displayName = m_texts.text(keys::kSigning);
        m_registry.add(s);
        row = rowOf(*s);
        count = m_registry.size();
    }
    m_observer.clientAdded(row);
    m_observer.onlineCountChanged(count);
    s->start();
    return true;
}

bool Router::signedIn(const Session& s) {
    common::MutexLock lock(m_registry.mutex());
    return s.info.signedIn;
}

bool Router::handle(const std::shared_ptr<Session>& s, RawRecord&& r) {
    // Gathered "chat" records go out before anything else this session says.
    if (!r.info || r.info->id != Command::Chat) flushRelay(s);
    if (!r.info) return true;  // unknown words: their header is all there was
    switch (r.info->id) {
        case Command::Login:
            onLogin(s, r);
            return false;
        case Command::Status:
            return onStatus(s, std::move(r));
        case Command::ChgPass:
            if (!isOwnAccount(*s, common::userIdOf(r.bytes, m_cp))) return true;
            onChgPass(s, std::move(r));
            return false;
        case Command::ChgInfo:
            if (!isOwnAccount(*s, common::userIdOf(r.bytes, m_cp))) return true;
            onChgInfo(s, std::move(r));
            return false;
        case Command::Chat:
            relayChat(s, common::ByteView(r.bytes), false);
            return true;
        case Command::MultChat:
            onMultChat(s, std::move(r));
            return true;
        case Command::FileSend:
            onFileSend(s, std::move(r));
            return true;
        default:
            return true;  // "alive" and records of the other direction
    }
}

void Router::setOnlineLine(SessionInfo& info) const {
    info.onlineLine = m_cp.toWire(info.name + '\t' + info.presence + "\r\n");
}

bool Router::speaksFor(const Session& s, const std::string& name) {
    common::MutexLock lock(m_registry.mutex());
    return s.info.signedIn && s.info.upperName == upperName(name);
}

bool Router::isOwnAccount(const Session& s, const std::string& name) {
    std::string own;
    {
        common::MutexLock lock(m_registry.mutex());
        if (!s.info.signedIn) return false;
        own = s.info.name;
    }
    if (own == name) return true;
    // The same letters in another case may be another account; the record is
    // refused, not applied to either.
    if (upperName(own) == upperName(name))
        diagnostic(s,
                   "a change for \"" + name + "\" from a session signed in as \"" + own + "\" was refused");
    return false;
}

// ---- sign-in ----

void Router::onLogin(const std::shared_ptr<Session>& s, const RawRecord& r) {
    auto login = common::LoginRecord::decode(r.bytes, m_cp);
    if (!login) {
        s->resume();
        return;
    }
    bool again = false;
    std::string signedInAs;
    {
        common::MutexLock lock(m_registry.mutex());
        // A connection signs in once. A later "login" on it (signed in, or
        // signed out by a sign-in elsewhere and closing) is dropped unchecked:
        // the session keeps its name, so its online line, its "Offline" and
        // the records stored when its queue fails stay its user's, and the
        // attempt is no password guess either.
        again = s->info.everSignedIn;
        if (again) {
            signedInAs = s->info.name;
        } else {
            s->info.name = login->userId;  // the tried name, at once
            setOnlineLine(s->info);
        }
    }
    if (again) {
        diagnostic(*s, "a sign-in as \"" + login->userId + "\" on a connection signed in as \"" + signedInAs +
                           "\" was ignored");
        s->resume();
        return;
    }
    auto plain = m_cipher.decrypt(login->encryptedPassword, m_cp);
    const bool wantDirectory = login->directoryFlag == 0;
    const std::string name = login->userId;
    // Too many failures of this account from this address: the attempt is
    // looked up like any other and answered as a wrong password, so neither
    // the answer nor its timing tells anything.
    const bool throttled = !m_throttle.allowed(name, s->peerAddress());
    const bool posted = m_db.post(name, [this, s, name, wantDirectory, plain, throttled](ServerDatabase& db) {
        SignInResult result;
        result.wantDirectory = wantDirectory;
        result.throttled = throttled;
        auto user = db.findUser(name);
        if (!user) {
            result.error = user.error();
        } else if (!user.value() || user.value()->disabled) {
            result.kind = SignInResult::Kind::InvalidUsername;
        } else if (throttled || !plain || plain.value() != user.value()->passWd) {
            result.kind = SignInResult::Kind::InvalidPassword;
        } else {
            result.account = *user.value();
            result.kind = SignInResult::Kind::Ok;
            if (wantDirectory) {
                auto dir = m_directory.get(db);
                if (dir) {
                    result.directory = std::move(dir).value();
                } else {
                    result.kind = SignInResult::Kind::Failed;
                    result.error = dir.error();
                }
            }
        }
        asio::post(s->executor(), [this, s, result = std::move(result)] { finishLogin(s, result); });
    });
    if (!posted) {
        s->close();
        s->resume();
    }
}

void Router::finishLogin(const std::shared_ptr<Session>& s, const SignInResult& result) {
    using Kind = SignInResult::Kind;
    if (result.kind == Kind::Failed) {
        abandonSignIn(s, result.error);
    } else if (result.kind != Kind::Ok) {
        refuseSignIn(s, result);
    } else {
        completeSignIn(s, result);
    }
}

void Router::abandonSignIn(const std::shared_ptr<Session>& s, const std::string& error) {
    // The account could not be checked (database): no answer, the connection ends.
    diagnostic(*s, "sign-in failed: " + error);
    s->close();
    s->resume();
}

void Router::refuseSignIn(const std::shared_ptr<Session>& s, const SignInResult& result) {
    std::string name;
    {
        common::MutexLock lock(m_registry.mutex());
        name = s->info.name;
    }
    if (result.throttled) {
        diagnostic(*s, "sign-in refused for \"" + name + "\": too many failures from this address");
    } else {
        const int failures = m_throttle.failed(name, s->peerAddress());
        diagnostic(*s, "sign-in failed for \"" + name + "\" (" + std::to_string(failures) + " failure" +
                           (failures == 1 ? "" : "s") + ")");
    }
    s->send(common::FailLogRecord{result.kind == SignInResult::Kind::InvalidUsername ? "invalid username"
                                                                                     : "invalid password"}
                .encode(m_cp));
    s->send(common::KikOutRecord{"faillog"}.encode(m_cp));
    s->resume();
}

void Router::completeSignIn(const std::shared_ptr<Session>& s, const SignInResult& result) {
    const SessionSettings settings = this->settings();
    ClientRow row;
    std::string name;
    {
        common::MutexLock lock(m_registry.mutex());
        name = s->info.name;
        const std::string upper = upperName(name);
        closeEarlierSignIns(*s, upper);
        markSignedIn(*s, upper, result.account);
        sendSignInReply(*s, result, settings);
        // Queued under the list lock: any item stored for this user before
        // now is written before the replay reads the table.
        m_db.post(name, [this, name, to = std::weak_ptr<Session>(s)](ServerDatabase& db) {
            m_offline.replay(db, name, to, 0);
        });
        row = rowOf(*s);
    }
    m_throttle.succeeded(name, s->peerAddress());
    s->signedInNow();
    m_observer.clientUpdated(row);
    log("  " + name + m_texts.text(keys::kSignin));
    s->resume();
}

void Router::closeEarlierSignIns(Session& s, const std::string& upper) {
    if (s.info.signedIn) m_registry.unmarkSignedIn(&s);
    // A repeat sign-in: every other session signed in under this name
    // (letter case ignored) is told and closed; the new one stays.
    if (const auto* others = m_registry.signedIn(upper)) {
        const std::vector<Session*> old = *others;
        for (Session* o : old) {
            m_registry.unmarkSignedIn(o);
            o->sendThenClose(common::KikOutRecord{m_texts.text(keys::kRepeatlog)}.encode(m_cp));
        }
    }
}

void Router::markSignedIn(Session& s, const std::string& upper, const UserAccount& account) {
    s.info.upperName = upper;
    s.info.displayName = account.firstName;
    s.info.department = account.groupName;
    s.info.presence = common::presenceWord(common::Presence::Offline);
    setOnlineLine(s.info);
    s.info.signInTime = nowText();
    m_registry.markSignedIn(&s);
}

void Router::sendSignInReply(Session& s, const SignInResult& result, const SessionSettings& settings) {
    // Every connection's line, kept ready in the code page: one buffer
    // of the exact size, no conversion.
    std::size_t onlineBytes = 0;
    for (const auto& o : m_registry.all()) onlineBytes += o->info.onlineLine.size();
    auto online = std::make_shared<common::Bytes>();
    online->reserve(onlineBytes);
    for (const auto& o : m_registry.all())
        online->insert(online->end(), o->info.onlineLine.begin(), o->info.onlineLine.end());
    common::SucLogRecord suc;
    suc.displayName = result.account.firstName;
    suc.serverAddresses = settings.addressText;
    suc.tcpPort = settings.tcpPort;
    suc.ftpPort = settings.ftpPort;
    suc.udpPort = settings.udpPort;
    suc.rights = result.account.rights;
    suc.encryptMessages = settings.encryptMsg ? 1 : 0;
    suc.fileLimitMB = settings.limitFileTrans ? settings.limitFileSize : 0;
    // The directory text is written from the cache's buffer, not copied
    // into each record: with thousands of users it is megabytes.
    static const auto noDirectory = std::make_shared<const common::Bytes>();
    const SharedRecord directory = result.wantDirectory && result.directory ? result.directory : noDirectory;
    s.sendUnbounded({std::make_shared<const common::Bytes>(suc.encodeHead(directory->size(), online->size(), m_cp)),
                     directory, std::move(online)});
}

// ---- presence and directory updates ----

bool Router::onStatus(const std::shared_ptr<Session>& s, RawRecord&& r) {
    auto status = common::StatusRecord::decode(r.bytes, m_cp);
    if (!status) return true;
    {
        common::MutexLock lock(m_registry.mutex());
        if (!s->info.signedIn || s->info.upperName != upperName(status->userId)) return true;
        s->info.presence = std::move(status->presence);  // the online list tells the latest at once
        setOnlineLine(s->info);
    }
    // Changes faster than a few a second are coalesced, so that one client
    // cannot make the server send everyone a record per record it sends.
    s->presenceChanged(std::move(r.bytes),
                       [this, raw = s.get()](common::ByteView record) { broadcastPresence(*raw, record); });
    return true;
}

void Router::broadcastPresence(Session& s, common::ByteView record) {
    common::MutexLock lock(m_registry.mutex());
    // Signed out meanwhile (a later sign-in took over): its presence is no
    // longer this session's to tell.
    if (!s.info.signedIn) return;
    broadcast(lock, record);
}

void Router::broadcast(common::MutexLock& lock, common::ByteView record) {
    // The connections are listed under the list lock and the record queued
    // for each after it is released: sign-ins and relays on other threads
    // do not wait for a thousand queueings. (A closing session refuses the
    // record itself.)
    // Broadcasts still go out one after the other, in the order of the
    // changes they announce (made under the list lock): a user's "Offline"
    // and next "Online" never swap places. The broadcast lock is only ever
    // taken with the list lock held, never the other way round.
    thread_local std::vector<Session*> targets;
    common::MutexLock inOrder(m_broadcastMutex);
    m_registry.beginWalk(targets);
    lock.unlock();
    for (Session* o : targets) o->sendCoalesced(record);
    inOrder.unlock();
    lock.lock();
    std::vector<std::shared_ptr<Session>> released = m_registry.endWalk();
    lock.unlock();
}

void Router::onChgPass(const std::shared_ptr<Session>& s, RawRecord&& r) {
    auto rec = std::make_shared<RawRecord>(std::move(r));
    auto change = common::ChgPassRecord::decode(rec->bytes, m_cp);
    if (!change) {
        s->resume();
        return;
    }
    const bool posted = m_db.post(change->userId, [this, s, rec, change = *change](ServerDatabase& db) {
        auto done = db.changePassword(change.userId, change.newPassword);
        if (done) {
            m_observer.usersChanged();
            // The echo tells the client that the new password is in force
            // (it signs in with it from then on): sent only when it is.
            s->send(std::move(rec->bytes));
        } else {
            diagnostic(*s, "password change for \"" + change.userId + "\" failed: " + done.error());
        }
        s->resume();
    });
    if (!posted) s->resume();
}

void Router::onChgInfo(const std::shared_ptr<Session>& s, RawRecord&& r) {
    auto rec = std::make_shared<RawRecord>(std::move(r));
    auto info = common::ChgInfoRecord::decode(rec->bytes, m_cp);
    if (!info) {
        s->resume();
        return;
    }
    const bool posted = m_db.post(info->userId, [this, s, rec, info = *info](ServerDatabase& db) {
        auto done = db.changeDetails(info);
        if (done) {
            m_directory.invalidate();
            if (done.value()) diagnostic(*s, "details of \"" + info.userId + "\": " + *done.value());
            m_observer.usersChanged();
        } else {
            diagnostic(*s, "details change for \"" + info.userId + "\" failed: " + done.error());
        }
        s->send(std::move(rec->bytes));
        s->resume();
    });
    if (!posted) s->resume();
}

// ---- relay ----

void Router::relayChat(const std::shared_ptr<Session>& s, common::ByteView record, bool inReadBuffer) {
    // Relayed byte for byte: only the two names are read (the reader has
    // checked the record's layout). Consecutive records from one sender to
    // one receiver within a read are gathered and written in one piece.
    RelayBatch& p = *relayBatch(*s, true);
    // The same two name fields, byte for byte, as the gathered records: no
    // need to read the names again.
    const common::ByteView gathered = p.records();
    if (gathered.empty() || !common::sameChatParties(record, gathered)) {
        std::string sender = upperName(common::senderIdOf(record, m_cp));
        std::string receiver = upperName(common::receiverIdOf(record, m_cp));
        if (!p.empty() && (p.sender() != sender || p.receiver() != receiver)) flushRelay(s);
        if (p.empty()) p.start(std::move(sender), std::move(receiver));
    }
    p.append(record, inReadBuffer);
    if (p.size() >= kMaxRelayBatch) flushRelay(s);
}

RelayBatch* Router::relayBatch(Session& s, bool create) {
    // Only this router puts anything in the slot, and always a RelayBatch.
    if (!s.handlerState) {
        if (!create) return nullptr;
        s.handlerState = std::make_unique<RelayBatch>();
    }
    return static_cast<RelayBatch*>(s.handlerState.get());
}

void Router::discardRelay(Session& s) {
    if (RelayBatch* p = relayBatch(s, false)) p->clear();
}

void Router::flushRelay(const std::shared_ptr<Session>& s) {
    RelayBatch* const batch = relayBatch(*s, false);
    if (!batch || batch->empty()) return;
    RelayBatch& p = *batch;
    // The receivers are looked up under the list lock and written to after
    // it is released, so that relays on other threads do not wait for this
    // one's system calls.
    thread_local std::vector<std::shared_ptr<Session>> targets;
    targets.clear();
    {
        common::MutexLock lock(m_registry.mutex());
        // Checked now, under the list lock: the sender may have been signed out meanwhile.
        if (!s->info.signedIn || s->info.upperName != p.sender()) {
            p.clear();
            return;
        }
        if (const auto* list = m_registry.signedIn(p.receiver()))
            for (Session* target : *list) targets.push_back(target->shared_from_this());
    }
    bool delivered = false;
    for (const auto& target : targets) delivered = target->sendNow(p.records()) || delivered;
    targets.clear();
    if (!delivered) {
        // The receiver left meanwhile (or was never there): try again under
        // the lock, which sign-in and sign-out take too, and store otherwise.
        const auto records = std::make_shared<const common::Bytes>(p.records().begin(), p.records().end());
        common::MutexLock lock(m_registry.mutex());
        if (!m_registry.deliver(p.receiver(), records))
            m_offline.storeRecordsLocked(*records, s->info.name, s.get());
    }
    p.clear();
}

void Router::onMultChat(const std::shared_ptr<Session>& s, RawRecord&& r) {
    // Fields as the exact bytes that arrived (what is stored); names are
    // read through the code page only to find sessions.
    auto m = common::MultChatRecord::decode(r.bytes, common::CodePage::bytes());
    if (!m || !speaksFor(*s, m_cp.fromWire(m->senderId))) return;
    const auto record = std::make_shared<const common::Bytes>(std::move(r.bytes));
    // A name listed twice is one receiver; those not reached are stored
    // with one copy of the texts (the store skips names that are not users).
    std::unordered_set<std::string> seen;
    std::vector<std::string> unreached;
    common::MutexLock lock(m_registry.mutex());
    for (const std::string& member : memberLines(m->members)) {
        std::string upper = upperName(m_cp.fromWire(member));
        if (!seen.insert(upper).second) continue;
        if (!m_registry.deliver(upper, record)) unreached.push_back(member);
    }
    if (!unreached.empty())
        m_offline.storeLocked(OfflineStore::itemOf(*m, ""), s.get(), std::move(unreached));
}

void Router::onFileSend(const std::shared_ptr<Session>& s, RawRecord&& r) {
    auto f = common::FileSendRecord::decode(r.bytes, common::CodePage::bytes());
    if (!f || !speaksFor(*s, m_cp.fromWire(f->senderId))) return;
    const auto record = std::make_shared<const common::Bytes>(std::move(r.bytes));
    common::MutexLock lock(m_registry.mutex());
    if (!m_registry.deliver(upperName(m_cp.fromWire(f->receiverId)), record))
        m_offline.storeLocked(OfflineStore::itemOf(*f), s.get());
}

bool Router::signedInFrom(const std::string& name, const std::string& ip) {
    common::MutexLock lock(m_registry.mutex());
    if (const auto* list = m_registry.signedIn(upperName(name)))
        for (const Session* s : *list)
            if (s->info.ip == ip) return true;
    return false;
}

void Router::relayAvInvite(const std::string& target, common::Bytes record) {
    const auto shared = std::make_shared<const common::Bytes>(std::move(record));
    common::MutexLock lock(m_registry.mutex());
    m_registry.deliver(upperName(target), shared);
}

void Router::undelivered(const Session& s, const std::vector<SharedRecord>& records) {
    common::MutexLock lock(m_registry.mutex());
    for (const SharedRecord& r : records) m_offline.storeRecordsLocked(*r, s.info.name, nullptr);
}

// ---- disconnect and kick-out ----

void Router::disconnected(const std::shared_ptr<Session>& s) {
    std::string name;
    std::size_t count;
    {
        common::MutexLock lock(m_registry.mutex());
        const bool wasSignedIn = s->info.signedIn;
        name = s->info.name;
        const std::string upper = s->info.upperName;
        m_registry.remove(s.get());
        count = m_registry.size();
        // "Offline" only when the user really left: not for a connection that
        // never signed in, nor while the same user is signed in elsewhere.
        if (wasSignedIn && !m_registry.signedIn(upper)) {
            broadcast(lock,
                      common::StatusRecord{name, std::string(common::presenceWord(common::Presence::Offline))}
                          .encode(m_cp));
        }
    }
    m_observer.clientRemoved(s->id());
    log("  " + name + m_texts.text(keys::kSignout));
    m_observer.onlineCountChanged(count);
}

bool Router::kickOut(std::uint64_t sessionId, const std::string& reason) {
    std::shared_ptr<Session> s;
    {
        common::MutexLock lock(m_registry.mutex());
        s = m_registry.find(sessionId);
    }
    if (!s) return false;
    return s->send(common::KikOutRecord{reason}.encode(m_cp));
}

}  // namespace kiv::server
