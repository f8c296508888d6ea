#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "common/Datagrams.h"

namespace kiv::media {
class AudioSystem;
}

namespace kiv::client {

// The sound of the one call that runs in the client: the capture and
// playback devices, the speech codec and the mixer. The call service drives
// it; the implementation over ALSA and G.729A lives with the media code.
// GUI thread only; device I/O runs elsewhere and never blocks the caller.
class CallAudio {
  public:
    // Sends one "audio" datagram to the peer's current media address.
    using Sender = std::function<void(const QByteArray& datagram)>;
    struct Opened {
        bool capture = false;
        bool playback = false;
    };

    virtual ~CallAudio() = default;

    // Starts the sound of session `sessionId` with a fresh codec state:
    // opens the first capture device (recorded speech goes out through
    // `send`, one datagram per 60 ms) and the first playback device. Says
    // which of the two opened; a device that failed leaves the other working.
    virtual Opened start(const QString& sessionId, Sender send) = 0;
    // Closes both devices and forgets the session; nothing is sent after it
    // returns. Does nothing when nothing runs.
    virtual void stop() = 0;
    // A received "audio" datagram of the running session: decoded and queued
    // for playing (or dropped when the playback queue is full).
    virtual void received(const common::AudioDatagram& datagram) = 0;

    // The left volume (0..65535) of a mixer line: `connection` -1 is the
    // destination line itself. nullopt when there is no such line.
    virtual std::optional<int> volume(int destination, int connection) = 0;
    // Sets both channels of a mixer line to `value` and clears its mute;
    // a missing line is ignored.
    virtual void setVolume(int destination, int connection, int value) = 0;

    // Counts since the program started, for benchmarks and diagnostics.
    struct Figures {
        quint64 captured = 0;  // capture buffers recorded
        quint64 sent = 0;      // "audio" datagrams handed to the socket
        quint64 received = 0;  // "audio" datagrams of the running call
        quint64 played = 0;    // decoded datagrams queued for playing
        quint64 dropped = 0;   // decoded datagrams dropped: playback queue full
    };
    virtual Figures figures() const { return {}; }

    // The program's sound devices, which the set-up wizard's sound test
    // shares so that it and a call never hold a device at once; null when
    // this sound does not go through them (tests' stand-ins).
    virtual media::AudioSystem* devices() { return nullptr; }
};

// The client's sound over ALSA (the system's default capture and playback
// devices) and G.729A.
std::unique_ptr<CallAudio> makeDefaultCallAudio();

}  // namespace kiv::client
