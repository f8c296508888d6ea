#include "client/media/AudioPlayback.h"

#include <alsa/asoundlib.h>

#include <QMetaObject>

#include "client/media/AlsaPcm.h"
#include "client/media/AudioSystem.h"
#include "common/MutexLock.h"

namespace kiv::media {

namespace {
// The device's own queue: periods of 60 ms (one datagram's sound), four of them.
constexpr unsigned long kPeriodFrames = 480;
constexpr unsigned kPeriods = 4;
constexpr int kPollMs = 20;
}  // namespace

AudioPlayback::AudioPlayback(AudioSystem& system, QObject* parent) : QObject(parent), m_system(system) {}

AudioPlayback::~AudioPlayback() {
    close();
}

bool AudioPlayback::open(const AudioFormat* format, int device) {
    if (!isVoiceFormat(format)) return false;
    if (!m_system.claimPlayback()) return false;
    snd_pcm_t* pcm = openVoicePcm(m_system.playbackPcmName(device), false, kPeriodFrames, kPeriods);
    if (!pcm) {
        m_system.releasePlayback();
        return false;
    }
    m_pcm = pcm;
    {
        common::MutexLock lock(m_mutex);
        m_stop = false;
    }
    m_worker = std::thread([this, pcm] { run(pcm); });
    return true;
}

void AudioPlayback::close() {
    if (!m_pcm) return;
    int returned = 0;
    {
        common::MutexLock lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_worker.join();
    {
        common::MutexLock lock(m_mutex);
        returned = static_cast<int>(m_waiting.size() + m_playing.size());
        m_waiting.clear();
        m_playing.clear();
    }
    snd_pcm_drop(m_pcm);
    snd_pcm_close(m_pcm);
    m_pcm = nullptr;
    m_system.releasePlayback();
    postDone(returned);
}

void AudioPlayback::play(const char* data, int size) {
    if (!m_pcm || !data || size <= 0) return;
    {
        common::MutexLock lock(m_mutex);
        m_waiting.emplace_back(data, size);
    }
    m_wake.notify_all();
}

bool AudioPlayback::stopping() {
    common::MutexLock lock(m_mutex);
    return m_stop;
}

void AudioPlayback::postDone(int count) {
    for (int i = 0; i < count; ++i)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_doneHandler) m_doneHandler();
            },
            Qt::QueuedConnection);
}

bool AudioPlayback::write(snd_pcm_t* pcm, const QByteArray& data) {
    const char* bytes = data.constData();
    snd_pcm_uframes_t left = static_cast<snd_pcm_uframes_t>(data.size()) / 2;
    while (left > 0) {
        if (stopping()) return false;
        const snd_pcm_sframes_t n = snd_pcm_writei(pcm, bytes, left);
        if (n == -EAGAIN) {
            snd_pcm_wait(pcm, kPollMs);
            continue;
        }
        if (n < 0) {
            // Underrun (nothing was queued for a while) or suspend: prepare
            // again and go on; a device that cannot recover drops the rest
            // of the buffer, whose time is still counted.
            if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) return true;
            continue;
        }
        bytes += n * 2;
        left -= static_cast<snd_pcm_uframes_t>(n);
    }
    return true;
}

void AudioPlayback::run(snd_pcm_t* pcm) {
    Clock::time_point lastEnd = Clock::now();
    common::MutexLock lock(m_mutex);
    for (;;) {
        if (m_stop) return;
        // Report the buffers whose time has run out.
        const Clock::time_point now = Clock::now();
        int finished = 0;
        while (!m_playing.empty() && m_playing.front() <= now) {
            m_playing.pop_front();
            ++finished;
        }
        if (finished > 0) postDone(finished);
        if (!m_waiting.empty()) {
            // Write outside the lock: a sound card's write may wait for room.
            // The buffer stays at the head of the queue until it is written,
            // so that close() can count it as returned.
            const QByteArray data = m_waiting.front();
            lock.unlock();
            const bool written = write(pcm, data);
            lock.lock();
            if (!written) return;
            m_waiting.pop_front();
            const auto length = std::chrono::microseconds(data.size() * 1000 / kVoiceBytesPerMs);
            lastEnd = std::max(Clock::now(), lastEnd) + length;
            m_playing.push_back(lastEnd);
            continue;
        }
        if (m_playing.empty())
            m_wake.wait(lock.native());
        else
            m_wake.wait_until(lock.native(), m_playing.front());
    }
}

}  // namespace kiv::media
