#pragma once

#include <QString>
#include <memory>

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

// The client's sounds: wave files named relative to the program's folder
// ("Sound/Online.wav"), played through a SoundPlayer. GUI thread only.
class SoundEffects {
  public:
    SoundEffects(std::unique_ptr<SoundPlayer> player, QString programFolder)
        : m_player(std::move(player)), m_folder(std::move(programFolder)) {}

    // Plays a wave file (relative names are under the program's folder);
    // nothing happens when it does not exist; errors are swallowed.
    void play(const QString& path);

  private:
    std::unique_ptr<SoundPlayer> m_player;
    QString m_folder;  // with a trailing "/"
};

}  // namespace kiv::client
