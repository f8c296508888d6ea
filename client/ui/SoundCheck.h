#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

#include "client/media/AudioCapture.h"
#include "client/media/AudioPlayback.h"

namespace kiv::media {
class AudioSystem;
}

namespace kiv::client {

// The set-up wizard's sound test on the devices the user picked: every
// 160-byte buffer the microphone records is measured (its level is the
// largest sample magnitude, at most 32767) and played at once on the
// speakers, so the user hears their own voice; and a test sound can be
// played on the speakers in a loop.
//
// The devices are the program's (one AudioSystem, shared with the calls):
// while a call holds a device, the test does not get it and says nothing.
// While the microphone runs, its buffers pace the speakers and each carries
// the next piece of the test sound mixed in; without the microphone the
// test sound is queued a few buffers ahead as the speakers finish them.
//
// GUI thread only; the device threads report through queued calls, so
// nothing here waits for a device.
class SoundCheck : public QObject {
    Q_OBJECT
  public:
    // Told the level of each recorded buffer.
    using LevelHandler = std::function<void(int level)>;

    // Nothing open; uses the devices of `system`, which must outlive this.
    explicit SoundCheck(media::AudioSystem& system, QObject* parent = nullptr);
    // Closes what is open.
    ~SoundCheck() override;

    // Opens capture device `microphone` and playback device `speakers`
    // (device numbers; -1: none), closing what was open first. A device
    // that cannot be opened stays closed, without a message.
    void start(int microphone, int speakers);
    // Closes both devices and stops the test sound.
    void stop();
    bool microphoneOpen() const { return m_capture.isOpen(); }
    bool speakersOpen() const { return m_playback.isOpen(); }

    // The test sound: voice-format PCM (16-bit mono, 8000 Hz).
    void setTestSound(QByteArray pcm);
    // Starts (from its beginning) or stops the test sound; it repeats until
    // stopped or stop() closes the devices. Silence when the speakers are
    // not open or no test sound is set.
    void playTestSound(bool on);
    bool testSoundOn() const { return m_soundOn; }

    void setLevelHandler(LevelHandler handler) { m_levelHandler = std::move(handler); }

    // The largest magnitude of the 16-bit samples, at most 32767.
    static int peakLevel(const QByteArray& pcm);
    // The samples of a wave file in the voice format (PCM, mono, 8000 Hz,
    // 16 bits); empty when the file is missing or in another format.
    static QByteArray readVoiceWave(const QString& path);

  private:
    // A recorded buffer: measured, and played with the test sound mixed in.
    void onRecorded(const QByteArray& data);
    // The speakers finished a buffer.
    void onPlayed();
    // Queues test sound until kSoundAhead buffers wait (no microphone).
    void topUp();
    // The next buffer of the test sound, wrapping round at its end.
    QByteArray nextSoundBuffer();

    media::AudioCapture m_capture;
    media::AudioPlayback m_playback;
    LevelHandler m_levelHandler;
    QByteArray m_sound;
    int m_soundPosition = 0;
    bool m_soundOn = false;
    int m_queued = 0;  // buffers handed to the speakers and not finished
};

}  // namespace kiv::client
