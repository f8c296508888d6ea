#include "client/media/AudioCapture.h"

#include <alsa/asoundlib.h>

#include <QMetaObject>

#include "client/media/AlsaPcm.h"
#include "client/media/AudioSystem.h"
#include "common/MutexLock.h"

namespace kiv::media {

namespace {
constexpr auto kBufferTime = std::chrono::milliseconds(10);
// How long one wait for the device lasts before the stop flag is looked at.
constexpr int kPollMs = 20;
}  // namespace

AudioCapture::AudioCapture(AudioSystem& system, QObject* parent) : QObject(parent), m_system(system) {}

AudioCapture::~AudioCapture() {
    close();
}

bool AudioCapture::open(const AudioFormat* format, int device) {
    if (!isVoiceFormat(format)) return false;
    if (!m_system.claimCapture()) return false;
    snd_pcm_t* pcm =
        openVoicePcm(m_system.capturePcmName(device), true, kCaptureBufferFrames, kCaptureBuffersQueued);
    if (!pcm || snd_pcm_start(pcm) < 0) {
        if (pcm) snd_pcm_close(pcm);
        m_system.releaseCapture();
        return false;
    }
    m_pcm = pcm;
    {
        common::MutexLock lock(m_mutex);
        m_stop = false;
    }
    m_worker = std::thread([this, pcm, generation = m_generation] { run(pcm, generation); });
    return true;
}

void AudioCapture::close() {
    if (!m_pcm) return;
    {
        common::MutexLock lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_worker.join();
    // Buffers already posted to this thread carry the old generation and are
    // dropped on arrival.
    ++m_generation;
    snd_pcm_drop(m_pcm);
    snd_pcm_close(m_pcm);
    m_pcm = nullptr;
    m_system.releaseCapture();
}

bool AudioCapture::sleepUntil(std::chrono::steady_clock::time_point until) {
    common::MutexLock lock(m_mutex);
    while (!m_stop) {
        if (m_wake.wait_until(lock.native(), until) == std::cv_status::timeout) return !m_stop;
    }
    return false;
}

void AudioCapture::run(snd_pcm_t* pcm, std::uint64_t generation) {
    QByteArray buffer(kCaptureBufferBytes, '\0');
    snd_pcm_uframes_t filled = 0;
    auto due = std::chrono::steady_clock::now() + kBufferTime;
    for (;;) {
        {
            common::MutexLock lock(m_mutex);
            if (m_stop) return;
        }
        const snd_pcm_sframes_t n =
            snd_pcm_readi(pcm, buffer.data() + filled * 2, kCaptureBufferFrames - filled);
        if (n == -EAGAIN) {
            snd_pcm_wait(pcm, kPollMs);
            continue;
        }
        if (n < 0) {
            // Overrun (the worker fell behind) or suspend: start again. A
            // device that cannot recover records nothing more; the owner
            // closes it as usual.
            if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0 || snd_pcm_start(pcm) < 0) {
                if (!sleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollMs)))
                    return;
            }
            continue;
        }
        filled += static_cast<snd_pcm_uframes_t>(n);
        if (filled < static_cast<snd_pcm_uframes_t>(kCaptureBufferFrames)) continue;
        filled = 0;
        if (!sleepUntil(due)) return;
        due += kBufferTime;
        // A copy per buffer: the queued call owns it.
        const QByteArray data(buffer.constData(), kCaptureBufferBytes);
        QMetaObject::invokeMethod(
            this, [this, data, generation] { deliver(data, generation); }, Qt::QueuedConnection);
    }
}

void AudioCapture::deliver(const QByteArray& data, std::uint64_t generation) {
    if (generation != m_generation || !m_dataHandler) return;
    m_dataHandler(data);
}

}  // namespace kiv::media
