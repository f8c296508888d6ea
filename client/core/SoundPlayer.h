#pragma once

#include <QString>

namespace kiv::client {

// Plays wave files. The platform's sound output sits behind this interface
// so that tests can see which sounds a behaviour plays.
class SoundPlayer {
  public:
    virtual ~SoundPlayer() = default;
    // Starts playing the file and returns at once. Every failure (no player,
    // no sound device, unreadable file) is swallowed: the result is silence.
    virtual void play(const QString& path) = 0;
};

// Plays through ALSA's command-line player in a process of its own, so that
// the GUI thread never waits for the sound device.
class AlsaSoundPlayer : public SoundPlayer {
  public:
    void play(const QString& path) override;
};

}  // namespace kiv::client
