#pragma once

#include <QByteArray>
#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <thread>

#include "client/media/AudioFormat.h"
#include "common/Mutex.h"

typedef struct _snd_pcm snd_pcm_t;

namespace kiv::media {

class AudioSystem;

// Records the microphone in 160-byte buffers (80 samples, 10 ms) of the
// voice format. A worker thread reads the ALSA PCM 80 frames at a time,
// recovers from overruns, and hands each full buffer to the thread that owns
// this object (the GUI thread) through a queued call; the data handler runs
// there, once per buffer, in recording order. Audio I/O never blocks the
// owning thread.
//
// The worker paces itself by a monotonic clock: buffer k (from 0) is handed
// over no sooner than (k + 1) × 10 ms after the start. A sound card's read
// blocks until the sound is there anyway; ALSA's file and null plugins
// return data at once, and without the clock a test capture would run
// faster than real time.
//
// At most one capture per AudioSystem is open. All methods on the owning
// thread; the AudioSystem must outlive this object.
class AudioCapture : public QObject {
    Q_OBJECT
  public:
    // Receives each recorded buffer on the owning thread.
    using DataHandler = std::function<void(const QByteArray& data)>;

    // Closed; records from devices of `system`.
    explicit AudioCapture(AudioSystem& system, QObject* parent = nullptr);
    // Closes the device.
    ~AudioCapture() override;

    // Opens capture device `device` (0 = the default PCM) with `format` and
    // starts recording. False when a capture is already open in the system
    // (this one included), when `format` is null or not the voice format,
    // or when ALSA refuses any step (open, hardware parameters, start).
    bool open(const AudioFormat* format, int device);
    // Stops recording, joins the worker and closes the device; nothing when
    // not open. Once it returns, the data handler is not called again, also
    // not for buffers the worker had already handed over.
    void close();
    // True between a successful open() and close().
    bool isOpen() const { return m_pcm != nullptr; }

    // Called with each recorded buffer (a copy the handler may keep).
    void setDataHandler(DataHandler handler) { m_dataHandler = std::move(handler); }

    // A size the owner may set and read (values above 0 only, default 160);
    // the buffers are always 160 bytes whatever it holds.
    int bufferSize() const { return m_bufferSize; }
    void setBufferSize(int size) {
        if (size > 0) m_bufferSize = size;
    }

  private:
    void run(snd_pcm_t* pcm, std::uint64_t generation);
    // Waits until `until` or until close() asks the worker to stop; true
    // when the time came.
    bool sleepUntil(std::chrono::steady_clock::time_point until) EXCLUDES(m_mutex);
    void deliver(const QByteArray& data, std::uint64_t generation);

    AudioSystem& m_system;
    snd_pcm_t* m_pcm = nullptr;
    std::thread m_worker;
    DataHandler m_dataHandler;
    int m_bufferSize = kCaptureBufferBytes;
    // Counts open/close cycles; a buffer of another cycle is not delivered.
    std::uint64_t m_generation = 0;
    common::Mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop GUARDED_BY(m_mutex) = false;
};

}  // namespace kiv::media
