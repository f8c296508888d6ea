#pragma once

#include <QObject>
#include <QTimer>
#include <optional>

namespace kiv::client {

class ClientSession;
class ClientSettings;

// How long the desktop has had no keyboard or mouse input. The X11 screen
// saver extension gives it on a desktop; tests inject their own.
class IdleClock {
  public:
    virtual ~IdleClock() = default;
    // Milliseconds since the last input, or nullopt when it cannot be known.
    virtual std::optional<qint64> idleMilliseconds() = 0;
};

// Sets the own presence to "N/A" after the user's "LEAVEMIN" minutes
// without input, when the user's "CHGSTATUS" is on and the presence is
// "Online", and back to "Online" at the next input. A presence the user
// picks meanwhile ends the automatic change; "Busy", "Away" and "Invisible"
// are never touched. Polls every few seconds. GUI thread only.
class IdleWatcher : public QObject {
    Q_OBJECT
  public:
    IdleWatcher(ClientSession& session, ClientSettings& settings, IdleClock& clock, int pollMs = 5000,
                QObject* parent = nullptr);

    // One poll (the timer's tick; tests call it).
    void poll();
    // True while the presence is "N/A" because of inactivity.
    bool isAway() const { return m_away; }

  private:
    ClientSession& m_session;
    ClientSettings& m_settings;
    IdleClock& m_clock;
    QTimer m_timer;
    bool m_away = false;
    qint64 m_lastIdle = 0;
};

}  // namespace kiv::client
