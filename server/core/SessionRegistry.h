#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/Mutex.h"
#include "server/core/Session.h"

namespace kiv::server {

// Every connection from accept to the end of its disconnect handling, in
// accept order, and the signed-in sessions by upper-case name. Its mutex is
// "the list lock": relays and broadcasts walk it while holding the lock and
// only queue records, so a slow client never stalls the others.
class SessionRegistry {
public:
    common::Mutex& mutex() RETURN_CAPABILITY(m_mutex) { return m_mutex; }

    // All members below require mutex() to be held.
    void add(const std::shared_ptr<Session>& s) REQUIRES(m_mutex);
    void remove(const Session* s) REQUIRES(m_mutex);
    // Marks a session signed in under info.upperName (set by the caller).
    void markSignedIn(Session* s) REQUIRES(m_mutex);
    // Takes a session out of the name index (it no longer receives relays).
    void unmarkSignedIn(Session* s) REQUIRES(m_mutex);
    // Signed-in sessions of a name, in accept order.
    const std::vector<Session*>* signedIn(const std::string& upper) const REQUIRES(m_mutex);
    // Queues `record` to every open signed-in session of `upper`; true when
    // the last attempt succeeded. `unbounded`: not held to the queue limit
    // (a replay of stored items, see Session::sendUnbounded).
    bool deliver(const std::string& upper, const SharedRecord& record, bool unbounded = false) const REQUIRES(m_mutex);
    const std::vector<std::shared_ptr<Session>>& all() const REQUIRES(m_mutex) { return m_sessions; }
    std::shared_ptr<Session> find(std::uint64_t id) const REQUIRES(m_mutex);
    // Walking the signed-in sessions without holding the lock, for
    // broadcasts that would otherwise hold it through thousands of
    // queueings: beginWalk() lists the sessions signed in now, in accept
    // order; one removed before endWalk() is kept alive until every walk
    // under way has ended. endWalk() returns the sessions to let go of, to be
    // released after the lock.
    void beginWalk(std::vector<Session*>& out) REQUIRES(m_mutex);
    std::vector<std::shared_ptr<Session>> endWalk() REQUIRES(m_mutex);
    std::size_t size() const REQUIRES(m_mutex) { return m_sessions.size(); }
    // Connections that have not signed in yet: in all, and from one address.
    std::size_t unsignedCount() const REQUIRES(m_mutex) { return m_unsigned; }
    std::size_t unsignedFrom(const std::string& ip) const REQUIRES(m_mutex);

private:
    common::Mutex m_mutex;
    std::vector<std::shared_ptr<Session>> m_sessions GUARDED_BY(m_mutex);
    std::unordered_map<std::string, std::vector<Session*>> m_byName GUARDED_BY(m_mutex);
    std::unordered_map<std::string, std::size_t> m_unsignedByAddress GUARDED_BY(m_mutex);
    std::size_t m_unsigned GUARDED_BY(m_mutex) = 0;
    int m_walks GUARDED_BY(m_mutex) = 0;
    std::vector<std::shared_ptr<Session>> m_retired GUARDED_BY(m_mutex);
};

}  // namespace kiv::server
