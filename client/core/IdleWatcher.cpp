#include "client/core/IdleWatcher.h"

#include "client/core/ClientSession.h"
#include "client/core/ClientSettings.h"

namespace kiv::client {

IdleWatcher::IdleWatcher(ClientSession& session, ClientSettings& settings, IdleClock& clock, int pollMs,
                         QObject* parent)
    : QObject(parent), m_session(session), m_settings(settings), m_clock(clock) {
    m_timer.setInterval(pollMs);
    connect(&m_timer, &QTimer::timeout, this, &IdleWatcher::poll);
    m_timer.start();
}

void IdleWatcher::poll() {
    const SessionState& st = m_session.state();
    if (!st.signedIn) return;  // an automatic "N/A" survives a re-sign-in and ends at the next input
    const auto idle = m_clock.idleMilliseconds();
    if (!idle) return;
    const QString notAvailable = presenceText(Presence::NotAvailable);
    if (m_away) {
        if (st.ownState != notAvailable) {
            m_away = false;  // the user picked a presence meanwhile
        } else if (*idle < m_lastIdle) {
            m_away = false;
            m_session.setOwnState(presenceText(Presence::Online));
        } else {
            m_lastIdle = *idle;
        }
        return;
    }
    if (st.ownState != presenceText(Presence::Online)) return;
    if (!m_settings.flag(settings::kIdleToNotAvailable, st.ownId)) return;
    bool ok = false;
    int minutes = m_settings.value(settings::kIdleMinutes, st.ownId).trimmed().toInt(&ok);
    if (!ok || minutes < 1) minutes = 5;
    if (*idle < qint64(minutes) * 60000) return;
    m_away = true;
    m_lastIdle = *idle;
    m_session.setOwnState(notAvailable);
}

}  // namespace kiv::client
