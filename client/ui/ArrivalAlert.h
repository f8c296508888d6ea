#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

class QWidget;

namespace kiv::client {

class SoundEffects;

// The alert of a window that something arrived in: every 100 ms it looks
// whether the window is in the foreground; until it is, the window's task
// bar entry flashes and "Sound/Sent.wav" plays at once and then every 51
// ticks (5.1 s). GUI thread only.
class ArrivalAlert : public QObject {
    Q_OBJECT
  public:
    // `soundOn` says whether the sound plays (asked at each alert).
    ArrivalAlert(QWidget& window, SoundEffects& sounds, std::function<bool()> soundOn);

    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }
    bool isActive() const { return m_timer.isActive(); }
    // One tick (the timer calls it every 100 ms).
    void tick();

  private:
    QWidget& m_window;
    SoundEffects& m_sounds;
    std::function<bool()> m_soundOn;
    QTimer m_timer;
    int m_tag;
};

}  // namespace kiv::client
