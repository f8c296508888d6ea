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

void TrayAlert::checkWindows() {
    if (m_blinking) return;
    for (ConversationHandle* w : m_windows.conversations()) {
        if (w->isVisibleWindow()) continue;
        m_blinking = true;
        emit blinkingChanged(true);
        m_notifyTimer.start();
        return;
    }
}

void TrayAlert::notifyTick() {
    if (!m_blinking) {
        m_notifyTimer.stop();
        emit flashRequested(false);
        return;
    }
    emit flashRequested(true);
    m_sounds.play("Sound/Sent.wav");
}

ConversationHandle* TrayAlert::acknowledge() {
    if (!m_blinking) return nullptr;
    ConversationHandle* shown = nullptr;
    for (ConversationHandle* w : m_windows.conversations()) {
        if (w->isVisibleWindow()) continue;
        w->showAndActivate();
        shown = w;
        break;
    }
    m_blinking = false;
    emit blinkingChanged(false);
    return shown;
}

}  // namespace kiv::client
