#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

namespace kiv::client {

class ConversationHandle;
class SoundEffects;
class WindowRegistry;

// The blinking alert: once a second it looks for a conversation window that
// an incoming message opened hidden; then the tray icon blinks and, every
// 5 s until the user answers, the main window's task bar entry flashes and
// "Sound/Sent.wav" plays. A double click on the blinking icon shows the
// first hidden conversation and stops the alert; another hidden one starts
// it again at the next check. The alert also stops as soon as no
// conversation is hidden any more, however it was shown (from the contact
// tree, a desktop without a tray). GUI thread only.
class TrayAlert : public QObject {
    Q_OBJECT
  public:
    TrayAlert(WindowRegistry& windows, SoundEffects& sounds, QObject* parent = nullptr);

    // Starts the once-a-second check (the main window's showing).
    void start();
    bool isBlinking() const { return m_blinking; }
    // Whether the alert's sound plays, asked at each alert (the user's
    // "Play sound when a message is received"); without one it plays.
    void setSoundOn(std::function<bool()> soundOn) { m_soundOn = std::move(soundOn); }

    // The two timers' ticks (tests call them).
    void checkWindows();
    void notifyTick();
    // The user double-clicked the blinking icon: the first hidden
    // conversation is shown and the blinking stops. Returns it (nullptr
    // when none was hidden any more).
    ConversationHandle* acknowledge();

  signals:
    void blinkingChanged(bool blinking);
    // Flash the main window's task bar entry (stop: false).
    void flashRequested(bool on);

  private:
    ConversationHandle* firstHidden() const;
    void stopBlinking();

    WindowRegistry& m_windows;
    SoundEffects& m_sounds;
    std::function<bool()> m_soundOn;
    QTimer m_checkTimer;
    QTimer m_notifyTimer;
    bool m_blinking = false;
};

}  // namespace kiv::client
