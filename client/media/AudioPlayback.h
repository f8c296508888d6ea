#pragma once

#include <QByteArray>
#include <QObject>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

#include "client/media/AudioFormat.h"
#include "client/media/PlaybackSink.h"
#include "common/Mutex.h"

typedef struct _snd_pcm snd_pcm_t;

namespace kiv::media {

class AudioSystem;

// Plays buffers of voice-format PCM. play() copies the bytes into a queue
// and returns at once; a worker thread writes them to the ALSA PCM in order
// and recovers from underruns. Each buffer counts as finished when its play
// time (16 bytes per ms) has run out after the end of the buffer before it,
// by a monotonic clock: the done handler then runs on the thread that owns
// this object (the GUI thread), once per buffer, in order. Counting by the
// clock rather than by the device's position makes a queue limit behave the
// same on a sound card and on ALSA's file and null plugins, which take any
// amount of sound at once.
//
// At most one playback per AudioSystem is open. All methods on the owning
// thread; the AudioSystem must outlive this object.
class AudioPlayback : public QObject, public PlaybackSink {
    Q_OBJECT
  public:
    // Told, on the owning thread, that one buffer is finished or returned.
    using DoneHandler = std::function<void()>;

    // Closed; plays on devices of `system`.
    explicit AudioPlayback(AudioSystem& system, QObject* parent = nullptr);
    // Closes the device.
    ~AudioPlayback() override;

    // Opens playback device `device` (0 = the default PCM) with `format`.
    // False when a playback is already open in the system (this one
    // included), when `format` is null or not the voice format, or when ALSA
    // refuses the device or its parameters.
    bool open(const AudioFormat* format, int device);
    // Stops playing, joins the worker and closes the device; nothing when
    // not open. Every buffer not yet finished is returned: it still raises
    // the done handler, later, through the owning thread's event loop.
    void close();
    // True between a successful open() and close().
    bool isOpen() const override { return m_pcm != nullptr; }

    // Queues a copy of `size` bytes (size > 0) for playing; never blocks.
    // Nothing when not open.
    void play(const char* data, int size) override;

    // Called once per finished or returned buffer.
    void setDoneHandler(DoneHandler handler) { m_doneHandler = std::move(handler); }

  private:
    using Clock = std::chrono::steady_clock;
    void run(snd_pcm_t* pcm);
    // Writes one buffer to the device whole; false when asked to stop.
    bool write(snd_pcm_t* pcm, const QByteArray& data) EXCLUDES(m_mutex);
    bool stopping() EXCLUDES(m_mutex);
    void postDone(int count);

    AudioSystem& m_system;
    snd_pcm_t* m_pcm = nullptr;
    std::thread m_worker;
    DoneHandler m_doneHandler;
    common::Mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop GUARDED_BY(m_mutex) = false;
    // Buffers waiting to be written, oldest first.
    std::deque<QByteArray> m_waiting GUARDED_BY(m_mutex);
    // Written buffers by the time each finishes, oldest first.
    std::deque<Clock::time_point> m_playing GUARDED_BY(m_mutex);
};

}  // namespace kiv::media
