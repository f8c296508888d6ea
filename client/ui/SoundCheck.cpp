/*
 * Runs the sound test. The capture device's data handler feeds onRecorded, which reports each
 * buffer's peak and, with the speakers open, plays the buffer back with the test sound mixed in.
 * The playback done handler feeds onPlayed, which counts finished buffers and queues more test
 * sound through topUp when no microphone paces it. m_queued and m_soundPosition are shared by
 * these paths, and stop resets them.
 */
#include "client/ui/SoundCheck.h"

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "client/media/AudioFormat.h"

namespace kiv::client {

namespace {

// Test sound buffers waiting at the speakers while no microphone paces
// them: 40 ms, enough to ride over a late turn of the event loop.
constexpr int kSoundAhead = 4;

// Callers keep offset + 1 inside `pcm`, so both bytes of the sample exist.
std::int16_t sampleAt(const QByteArray& pcm, qsizetype offset) {
    return qFromLittleEndian<std::int16_t>(pcm.constData() + offset);
}

}  // namespace

SoundCheck::SoundCheck(media::AudioSystem& system, QObject* parent)
    : QObject(parent), m_capture(system), m_playback(system) {
    m_capture.setDataHandler([this](const QByteArray& data) { onRecorded(data); });
    m_playback.setDoneHandler([this] { onPlayed(); });
}

SoundCheck::~SoundCheck() {
    stop();
}

void SoundCheck::start(int microphone, int speakers) {
    // stop also switches the test sound off, so it must be started again after start.
    stop();
    if (microphone >= 0) m_capture.open(&media::kVoiceFormat, microphone);
    if (speakers >= 0) m_playback.open(&media::kVoiceFormat, speakers);
}

void SoundCheck::stop() {
    m_soundOn = false;
    m_capture.close();
    m_playback.close();
    // The buffers the close returned still report; they are not counted.
    m_queued = 0;
}

// An odd size loses its last byte: 161 bytes keep 160.
void SoundCheck::setTestSound(QByteArray pcm) {
    // Whole samples only.
    pcm.truncate(pcm.size() & ~qsizetype(1));
    m_sound = std::move(pcm);
    m_soundPosition = 0;
}

void SoundCheck::playTestSound(bool on) {
    m_soundOn = on;
    m_soundPosition = 0;
    // topUp does nothing while the microphone is open; onRecorded then mixes the sound in.
    if (on) topUp();
}

int SoundCheck::peakLevel(const QByteArray& pcm) {
    int peak = 0;
    // A trailing odd byte is skipped. The min handles -32768, whose magnitude 32768 is reported as
    // 32767.
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) peak = std::max(peak, std::abs(int(sampleAt(pcm, i))));
    return std::min(peak, 32767);
}

QByteArray SoundCheck::readVoiceWave(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") return {};
    bool voiceFormat = false;
    // Chunks: four-letter name, 32-bit length, data padded to an even size.
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray name = bytes.mid(at, 4);
        const qsizetype length = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        const qsizetype body = at + 8;
        // A chunk that claims more bytes than the file holds rejects the whole file.
        if (length > bytes.size() - body) return {};
        if (name == "fmt " && length >= 16) {
            const char* f = bytes.constData() + body;
            // Offsets in the fmt body: tag at 0, channels at 2, rate at 4, bits at 14. Byte rate
            // and block alignment are not checked.
            voiceFormat = qFromLittleEndian<quint16>(f) == media::kVoiceFormat.formatTag &&
                          qFromLittleEndian<quint16>(f + 2) == media::kVoiceFormat.channels &&
                          qFromLittleEndian<quint32>(f + 4) == media::kVoiceFormat.samplesPerSecond &&
                          qFromLittleEndian<quint16>(f + 14) == media::kVoiceFormat.bitsPerSample;
        } else if (name == "data") {
            // The first data chunk ends the search; if no matching fmt chunk came before it, the
            // result is empty.
            return voiceFormat ? bytes.mid(body, length) : QByteArray();
        }
        // With an odd length the pad byte is skipped: a 5-byte chunk at 12 puts the next one at 12
        // + 8 + 5 + 1 = 26.
        at = body + length + (length & 1);
    }
    return {};
}

QByteArray SoundCheck::nextSoundBuffer() {
    QByteArray out(media::kCaptureBufferBytes, '\0');
    if (m_sound.isEmpty()) return out;
    for (qsizetype filled = 0; filled < out.size();) {
        // Copies up to the sound's end, then wraps to 0. A 100-byte sound at position 60 gives 40
        // bytes, then continues from the start, repeating within one buffer if it is short.
        const qsizetype n = std::min(out.size() - filled, m_sound.size() - m_soundPosition);
        std::memcpy(out.data() + filled, m_sound.constData() + m_soundPosition, static_cast<std::size_t>(n));
        filled += n;
        m_soundPosition = static_cast<int>((m_soundPosition + n) % m_sound.size());
    }
    return out;
}

void SoundCheck::onRecorded(const QByteArray& data) {
    if (m_levelHandler) m_levelHandler(peakLevel(data));
    // The level is reported even when there are no speakers to play to.
    if (!m_playback.isOpen()) return;
    QByteArray out = data;
    if (m_soundOn) {
        // The voice and the test sound together, clipped to 16 bits.
        const QByteArray sound = nextSoundBuffer();
        // Mixes only as far as the shorter buffer; the rest of `out` stays unmixed.
        for (qsizetype i = 0; i + 1 < out.size() && i + 1 < sound.size(); i += 2) {
            // 30000 + 10000 is clipped to 32767 instead of wrapping to a negative value.
            const int sum = std::clamp(int(sampleAt(out, i)) + int(sampleAt(sound, i)), -32768, 32767);
            qToLittleEndian<std::int16_t>(static_cast<std::int16_t>(sum), out.data() + i);
        }
    }
    m_playback.play(out.constData(), static_cast<int>(out.size()));
    ++m_queued;
}

void SoundCheck::onPlayed() {
    // Buffers queued before stop still report after m_queued was reset, so the count never goes
    // below zero.
    if (m_queued > 0) --m_queued;
    topUp();
}

void SoundCheck::topUp() {
    // With the microphone open, its buffers carry the test sound.
    if (!m_soundOn || m_sound.isEmpty() || !m_playback.isOpen() || m_capture.isOpen()) return;
    // Each finished buffer frees one slot, so 4 buffers stay queued at the speakers.
    while (m_queued < kSoundAhead) {
        const QByteArray buffer = nextSoundBuffer();
        m_playback.play(buffer.constData(), static_cast<int>(buffer.size()));
        ++m_queued;
    }
}

}  // namespace kiv::client
