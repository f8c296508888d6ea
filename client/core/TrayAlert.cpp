/*
 * Runs the tray alert on two timers. Once a second, checkWindows starts blinking when a registered
 * conversation window is hidden. Every 5 s, notifyTick flashes and plays the sound while one stays
 * hidden. m_blinking is the state that both ticks and acknowledge share; stopBlinking clears it,
 * and the notify timer stops itself at its next tick.
 */
#include "client/core/TrayAlert.h"

#include "client/core/SoundPlayer.h"
#include "client/core/WindowRegistry.h"

namespace kiv::client {

TrayAlert::TrayAlert(WindowRegistry& windows, SoundEffects& sounds, QObject* parent)
    : QObject(parent), m_windows(windows), m_sounds(sounds) {
    m_checkTimer.setInterval(1000);
    m_notifyTimer.setInterval(5000);
    connect(&m_checkTimer, &QTimer::timeout, this, &TrayAlert::checkWindows);
    connect(&m_notifyTimer, &QTimer::timeout, this, &TrayAlert::notifyTick);
}

void TrayAlert::start() {
    if (!m_checkTimer.isActive()) m_checkTimer.start();
}

ConversationHandle* TrayAlert::firstHidden() const {
    for (ConversationHandle* w : m_windows.conversations())
        if (!w->isVisibleWindow()) return w;
    return nullptr;
}

void TrayAlert::stopBlinking() {
    m_blinking = false;
    emit blinkingChanged(false);
}

void TrayAlert::checkWindows() {
    const bool hidden = firstHidden() != nullptr;
    if (m_blinking) {
        // Shown some other way than by the icon: nothing left to call for.
        if (!hidden) stopBlinking();
        return;
    }
    if (!hidden) return;
    m_blinking = true;
    emit blinkingChanged(true);
    m_notifyTimer.start();
}

void TrayAlert::notifyTick() {
    // The notify tick checks the windows itself, so a conversation shown between checks ends the
    // flashing at this tick; the stopped branch also asks for the flash to end.
    if (m_blinking && !firstHidden()) stopBlinking();
    if (!m_blinking) {
        m_notifyTimer.stop();
        emit flashRequested(false);
        return;
    }
    emit flashRequested(true);
    if (!m_soundOn || m_soundOn()) m_sounds.play("Sound/Sent.wav");
}

ConversationHandle* TrayAlert::acknowledge() {
    if (!m_blinking) return nullptr;
    ConversationHandle* shown = firstHidden();
    if (shown) shown->showAndActivate();
    stopBlinking();
    return shown;
}

}  // namespace kiv::client
