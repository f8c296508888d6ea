/*
 * Flashes the window's task bar entry and plays a sound while the window stays inactive, using
 * m_tag to count timer ticks between alerts; activating the window stops the timer.
 */
#include "client/ui/ArrivalAlert.h"

#include <QApplication>
#include <QWidget>

#include "client/core/SoundPlayer.h"

namespace kiv::client {

namespace {

constexpr int kTickMs = 100;
constexpr int kRepeat = 50;  // ticks between alerts, plus one

}  // namespace

ArrivalAlert::ArrivalAlert(QWidget& window, SoundEffects& sounds, std::function<bool()> soundOn)
    : m_window(window), m_sounds(sounds), m_soundOn(std::move(soundOn)), m_tag(kRepeat) {
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &ArrivalAlert::tick);
}

void ArrivalAlert::tick() {
    if (m_window.isActiveWindow()) {
        m_timer.stop();
        // Resetting to kRepeat makes the next start() alert on its very first tick.
        m_tag = kRepeat;
        return;
    }
    if (m_tag < kRepeat) {
        ++m_tag;
        return;
    }
    QApplication::alert(&m_window);
    if (!m_soundOn || m_soundOn()) m_sounds.play("Sound/Sent.wav");
    m_tag = 0;
}

}  // namespace kiv::client
