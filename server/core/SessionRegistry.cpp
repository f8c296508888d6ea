/*
 * Keeps three views of the connections in step: the accept-ordered list that owns every session,
 * the per-name index of signed-in sessions, and the counts of connections not yet signed in,
 * overall and per address. A session counts as unsigned from add() until markSignedIn() first sets
 * everSignedIn, and remove() undoes whichever of these still applies. Walks let broadcasts use raw
 * pointers without the lock: while any walk is open, remove() parks the owning pointer in
 * m_retired, and the last endWalk() hands them all back to be released after the lock.
 */
#include "server/core/SessionRegistry.h"

#include <algorithm>

namespace kiv::server {

namespace {

// Lowers an address's count and erases the entry at zero, so the map holds only addresses with
// unsigned connections; an address not in the map is left alone.
void countDown(std::unordered_map<std::string, std::size_t>& byAddress, const std::string& ip) {
    const auto it = byAddress.find(ip);
    if (it == byAddress.end()) return;
    if (--it->second == 0) byAddress.erase(it);
}

}  // namespace

void SessionRegistry::add(const std::shared_ptr<Session>& s) {
    m_sessions.push_back(s);
    // Only a session that has never signed in is counted, matching remove() and markSignedIn(),
    // which count down only while the flag is still clear.
    if (!s->info.everSignedIn) {
        ++m_unsigned;
        ++m_unsignedByAddress[s->info.ip];
    }
}

std::size_t SessionRegistry::unsignedFrom(const std::string& ip) const {
    const auto it = m_unsignedByAddress.find(ip);
    return it == m_unsignedByAddress.end() ? 0 : it->second;
}

void SessionRegistry::remove(const Session* s) {
    // Leaving the name index first means a removed session gets no more relays, even while a walk
    // keeps it alive.
    unmarkSignedIn(const_cast<Session*>(s));
    const auto it = std::find_if(m_sessions.begin(), m_sessions.end(), [&](const auto& p) { return p.get() == s; });
    if (it != m_sessions.end()) {
        if (!s->info.everSignedIn) {
            --m_unsigned;
            countDown(m_unsignedByAddress, s->info.ip);
        }
        // A walker may still hold s as a raw pointer, so with a walk open the owner moves to
        // m_retired and lives until the last endWalk().
        if (m_walks > 0) m_retired.push_back(std::move(*it));
        m_sessions.erase(it);
    }
}

void SessionRegistry::beginWalk(std::vector<Session*>& out) {
    out.clear();
    out.reserve(m_sessions.size());
    for (const auto& s : m_sessions)
        if (s->info.signedIn) out.push_back(s.get());
    // A count, not a flag: with two walks open and a session removed, the first endWalk() returns
    // nothing and the second returns the session.
    ++m_walks;
}

std::vector<std::shared_ptr<Session>> SessionRegistry::endWalk() {
    std::vector<std::shared_ptr<Session>> released;
    if (--m_walks == 0) released.swap(m_retired);
    return released;
}

void SessionRegistry::markSignedIn(Session* s) {
    // operator[] creates the name's list on its first sign-in.
    auto& list = m_byName[s->info.upperName];
    // Keep accept order: session identifiers grow with every accept.
    const auto pos = std::lower_bound(list.begin(), list.end(), s,
                                      [](const Session* a, const Session* b) { return a->id() < b->id(); });
    // When lower_bound lands on s itself it is already listed, so a repeated call does not insert
    // it twice.
    if (pos == list.end() || *pos != s) list.insert(pos, s);
    s->info.signedIn = true;
    // The unsigned counts drop only on the first sign-in; signing in again after unmarkSignedIn()
    // does not count down twice.
    if (!s->info.everSignedIn) {
        s->info.everSignedIn = true;
        --m_unsigned;
        countDown(m_unsignedByAddress, s->info.ip);
    }
}

void SessionRegistry::unmarkSignedIn(Session* s) {
    if (!s->info.signedIn) return;
    s->info.signedIn = false;
    const auto it = m_byName.find(s->info.upperName);
    if (it == m_byName.end()) return;
    auto& list = it->second;
    list.erase(std::remove(list.begin(), list.end(), s), list.end());
    // An emptied list is erased so that signedIn() returns null for a name with no session.
    if (list.empty()) m_byName.erase(it);
}

const std::vector<Session*>* SessionRegistry::signedIn(const std::string& upper) const {
    const auto it = m_byName.find(upper);
    return it == m_byName.end() ? nullptr : &it->second;
}

std::shared_ptr<Session> SessionRegistry::find(std::uint64_t id) const {
    for (const auto& s : m_sessions) {
        if (s->id() == id) return s;
    }
    return nullptr;
}

bool SessionRegistry::deliver(const std::string& upper, const SharedRecord& record, bool unbounded) const {
    bool delivered = false;
    if (const auto* list = signedIn(upper)) {
        for (Session* target : *list) {
            if (!target->isOpen()) continue;  // passed over
            // The result is overwritten by each open target, so it reflects only the last one;
            // closed targets leave it unchanged, and a name with no open session gives false.
            delivered = unbounded ? target->sendUnbounded(record) : target->send(record);
        }
    }
    return delivered;
}

}  // namespace kiv::server
