#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QProcess;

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
// the GUI thread never waits for the sound device. At most kMaxPlaying
// players run at once; a sound asked for while they all run is dropped.
// Players still running when this object goes are stopped. GUI thread only
// (the players' ends are learnt from the event loop).
class AlsaSoundPlayer : public SoundPlayer {
  public:
    static constexpr int kMaxPlaying = 2;

    // `command`: the player and its options; the file's path is appended
    // (tests hand in a stand-in that takes its time).
    explicit AlsaSoundPlayer(QStringList command = {"aplay", "-q"});
    ~AlsaSoundPlayer() override;
    void play(const QString& path) override;
    // The players started and not yet ended.
    int playing() const { return static_cast<int>(m_running.size()); }

  private:
    QStringList m_command;
    QList<QProcess*> m_running;  // owned
};

// The client's sounds: wave files named relative to the program's folder
// ("Sound/Online.wav"), played through a SoundPlayer. A file that played
// less than kSameSoundGapMs ago is not played again, so that a burst of
// events (every contact signing in again after a server restart, a flood
// of offers) sounds once. GUI thread only.
class SoundEffects {
  public:
    static constexpr qint64 kSameSoundGapMs = 1000;
    // Milliseconds on a clock that never goes back.
    using Clock = std::function<qint64()>;

    SoundEffects(std::unique_ptr<SoundPlayer> player, QString programFolder);

    // Plays a wave file (relative names are under the program's folder);
    // nothing happens when it does not exist or played less than
    // kSameSoundGapMs ago; errors are swallowed.
    void play(const QString& path);
    // The clock of the gap (tests set one of their own).
    void setClock(Clock clock) { m_clock = std::move(clock); }

  private:
    std::unique_ptr<SoundPlayer> m_player;
    QString m_folder;  // with a trailing "/"
    Clock m_clock;
    QMap<QString, qint64> m_lastPlayed;  // full path -> clock time it last played
};

}  // namespace kiv::client
