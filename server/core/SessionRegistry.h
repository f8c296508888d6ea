#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/core/Session.h"

namespace kiv::server {

// Every connection from accept to the end of its disconnect handling, in
// accept order, and the signed-in sessions by upper-case name. Its mutex is
// "the list lock": relays and broadcasts walk it while holding the lock and
// only queue records, so a slow client never stalls the others.
class SessionRegistry {
public:
    std::mutex& mutex() { return m_mutex; }

    // All members below require mutex() to be held.
    void add(const std::shared_ptr<Session>& s);
    void remove(const Session* s);
    // Marks a session signed in under info.upperName (set by the caller).
    void markSignedIn(Session* s);
    // Takes a session out of the name index (it no longer receives relays).
    void unmarkSignedIn(Session* s);
    // Signed-in sessions of a name, in accept order.
    const std::vector<Session*>* signedIn(const std::string& upper) const;
    // Queues `record` to every open signed-in session of `upper`; true when
    // the last attempt succeeded. `unbounded`: not held to the queue limit
    // (a replay of stored items, see Session::sendUnbounded).
    bool deliver(const std::string& upper, const SharedRecord& record, bool unbounded = false) const;
    const std::vector<std::shared_ptr<Session>>& all() const { return m_sessions; }
    std::shared_ptr<Session> find(std::uint64_t id) const;
    // Walking the signed-in sessions without holding the lock, for
    // broadcasts that would otherwise hold it through thousands of
    // queueings: beginWalk() lists the sessions signed in now, in accept
    // order; one removed before endWalk() is kept alive until every walk
    // under way has ended. endWalk() returns the sessions to let go of, to be
    // released after the lock.
    void beginWalk(std::vector<Session*>& out);
    std::vector<std::shared_ptr<Session>> endWalk();
    std::size_t size() const { return m_sessions.size(); }
    // Connections that have not signed in yet: in all, and from one address.
    std::size_t unsignedCount() const { return m_unsigned; }
    std::size_t unsignedFrom(const std::string& ip) const;

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Session>> m_sessions;                       // guarded by m_mutex
    std::unordered_map<std::string, std::vector<Session*>> m_byName;         // guarded by m_mutex
    std::unordered_map<std::string, std::size_t> m_unsignedByAddress;         // guarded by m_mutex
    std::size_t m_unsigned = 0;                                              // guarded by m_mutex
    int m_walks = 0;                                                         // guarded by m_mutex
    std::vector<std::shared_ptr<Session>> m_retired;                        // guarded by m_mutex
};

}  // namespace kiv::server
