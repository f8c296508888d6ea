#pragma once

#include <QString>
#include <QStringList>
#include <atomic>

namespace kiv::media {

// The sound devices of one client program: which ALSA PCM each device
// number names, and the rule that at most one capture and one playback
// device are open at a time. Device 0 is the system's default PCM (a
// configurable name, "default" unless given); devices 1.. are the further
// PCMs that ALSA's name hints list for that direction, in ALSA's order.
//
// One AudioSystem per client program, handed to its AudioCapture and
// AudioPlayback objects (which must not outlive it); two in one process
// (tests running two clients) do not see each other's devices as open.
// The claim/release calls are thread-safe; the rest is plain reading.
class AudioSystem {
  public:
    // Device 0 of each direction is the named PCM.
    explicit AudioSystem(QString capturePcm = QStringLiteral("default"),
                         QString playbackPcm = QStringLiteral("default"));
    // One per program: not copied.
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    // PCM names by device number: index 0 is the default entry. Asks ALSA
    // each time, so a device plugged in since shows up.
    QStringList captureDevices() const;
    QStringList playbackDevices() const;

    // The PCM name of a device number; empty when out of range.
    QString capturePcmName(int device) const;
    QString playbackPcmName(int device) const;

    // The names used for device 0.
    const QString& defaultCapturePcm() const { return m_capturePcm; }
    const QString& defaultPlaybackPcm() const { return m_playbackPcm; }

    // Takes the one capture (playback) place: true when it was free and is
    // now taken by the caller, false when a device of that kind is open.
    bool claimCapture() { return !m_captureOpen.exchange(true); }
    bool claimPlayback() { return !m_playbackOpen.exchange(true); }
    // Gives the place back; only the holder calls these.
    void releaseCapture() { m_captureOpen.store(false); }
    void releasePlayback() { m_playbackOpen.store(false); }
    bool captureOpen() const { return m_captureOpen.load(); }
    bool playbackOpen() const { return m_playbackOpen.load(); }

  private:
    QStringList devices(bool capture) const;

    QString m_capturePcm;
    QString m_playbackPcm;
    std::atomic<bool> m_captureOpen{false};
    std::atomic<bool> m_playbackOpen{false};
};

}  // namespace kiv::media
