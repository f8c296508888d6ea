/*
 * Codes captured sound into audio datagrams and decodes received ones for playback. captured()
 * gathers coded frames in m_sendBuffer, with m_sendFill as the write offset, and sends a datagram
 * whenever the buffer is full. received() decodes into m_decodeBuffer and hands it to the
 * playback. m_queued goes up for each buffer handed over and down on each playbackDone(), so the
 * owner must report every finished buffer or playback stops at the limit.
 */
#include "client/media/VoiceChannel.h"

#include <cstring>

#include "client/media/PlaybackSink.h"

namespace kiv::media {

VoiceChannel::VoiceChannel(std::string sessionId, const common::CodePage& codePage,
                           std::function<void(const QByteArray& datagram)> send)
    : m_sessionId(std::move(sessionId)), m_codePage(codePage), m_send(std::move(send)) {}

void VoiceChannel::captured(const QByteArray& pcm) {
    // Integer division drops the tail: a 250-byte buffer gives one 160-byte frame and its last 90
    // bytes are ignored.
    const int frames = static_cast<int>(pcm.size()) / kFramePcmBytes;
    for (int f = 0; f < frames; ++f) {
        // The buffer's bytes are not necessarily aligned for int16_t.
        std::array<std::int16_t, kG729FrameSamples> samples;
        std::memcpy(samples.data(), pcm.constData() + f * kFramePcmBytes, kFramePcmBytes);
        m_encoder.encode(samples.data(), m_sendBuffer.data() + m_sendFill);
        m_sendFill += kG729FrameBytes;
        // m_sendFill carries over between calls, so one datagram can gather frames from several
        // capture buffers. It is reset only once the payload is full.
        if (m_sendFill < kSendPayloadBytes) continue;
        common::AudioDatagram datagram{m_sessionId, common::Bytes(m_sendBuffer.begin(), m_sendBuffer.end())};
        const common::Bytes bytes = datagram.encode(m_codePage);
        m_sendFill = 0;
        ++m_counters.sent;
        if (m_send)
            m_send(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                              static_cast<qsizetype>(bytes.size())));
    }
}

void VoiceChannel::received(const common::AudioDatagram& datagram, PlaybackSink* playback) {
    ++m_counters.received;
    // This check runs before decoding, so the frames never write past m_decodeBuffer, which holds
    // exactly kMaxDecodeFrames frames.
    if (datagram.payload.size() > static_cast<std::size_t>(kMaxDecodeFrames * kG729FrameBytes)) {
        ++m_counters.droppedLong;
        return;
    }
    const std::size_t frames = datagram.payload.size() / kG729FrameBytes;
    for (std::size_t i = 0; i < frames; ++i)
        m_decoder.decode(datagram.payload.data() + i * kG729FrameBytes,
                         m_decodeBuffer.data() + i * kG729FrameSamples);
    // Decoding happens before this check, so the decoder sees every accepted datagram whether or
    // not it is played.
    if (!playback || !playback->isOpen() || frames == 0) return;
    if (m_queued >= kMaxQueued) {
        ++m_counters.droppedFull;
        return;
    }
    playback->play(reinterpret_cast<const char*>(m_decodeBuffer.data()),
                   static_cast<int>(frames) * kFramePcmBytes);
    ++m_queued;
    ++m_counters.played;
}

void VoiceChannel::playbackDone() {
    if (m_queued > 0) --m_queued;
}

}  // namespace kiv::media
