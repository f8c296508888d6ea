#pragma once

#include <QByteArray>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "client/media/G729Codec.h"
#include "common/CodePage.h"
#include "common/Datagrams.h"

namespace kiv::media {

class PlaybackSink;

// The voice stream of one call. Sending: each 10 ms capture buffer is coded
// into one 10-byte G.729 Annex A frame; six frames (60 ms) make one "audio"
// datagram of 119 bytes, handed to `send`. Receiving: the frames of an
// "audio" datagram are decoded and played as one buffer, as long as fewer
// than 12 buffers (720 ms of sound) wait in the playback queue; sound that
// arrives while the queue is full is dropped, which bounds the delay a slow
// or stalled device can build up. No jitter buffer, no reordering, no
// concealment of lost datagrams.
//
// Owns its own encoder and decoder, so each call starts from a clean codec
// state. Fixed buffers, no allocation per frame on the receive path. GUI
// thread only. The code page must outlive the channel.
class VoiceChannel {
  public:
    // Frames per datagram, payload bytes per datagram, most buffers queued.
    static constexpr int kFramesPerDatagram = 6;
    static constexpr int kSendPayloadBytes = kFramesPerDatagram * kG729FrameBytes;
    static constexpr int kMaxQueued = 12;
    // Frames one received datagram may hold (3000 payload bytes); a longer
    // payload is dropped whole.
    static constexpr int kMaxDecodeFrames = 300;
    static constexpr int kFramePcmBytes = kG729FrameSamples * 2;

    // Figures for benchmarks and diagnostics.
    struct Counters {
        std::uint64_t sent = 0;         // datagrams handed to send
        std::uint64_t received = 0;     // datagrams given to received()
        std::uint64_t played = 0;       // buffers handed to the playback
        std::uint64_t droppedFull = 0;  // decoded but dropped: queue full
        std::uint64_t droppedLong = 0;  // payload over 3000 bytes
    };

    // A channel for session `sessionId`, texts written in `codePage`;
    // `send` receives each complete datagram (it is called from captured()).
    VoiceChannel(std::string sessionId, const common::CodePage& codePage,
                 std::function<void(const QByteArray& datagram)> send);

    // Takes one capture buffer. A buffer of 160 bytes is one frame; a buffer
    // of another length contributes the whole 80-sample frames it holds and
    // its tail (less than one frame) is ignored, so a frame never mixes two
    // buffers. Sends a datagram each time six frames are collected.
    void captured(const QByteArray& pcm);

    // Decodes the whole 10-byte frames of a received datagram (a tail of
    // fewer than 10 bytes is ignored) and plays frames × 160 bytes through
    // `playback` when it is open and fewer than 12 buffers are queued, adding
    // one to the queue count. A null or closed playback: decoded and
    // discarded, no count. A payload over 3000 bytes is dropped whole.
    // `playback` is only used during the call.
    void received(const common::AudioDatagram& datagram, PlaybackSink* playback);

    // The playback finished (or returned) one buffer: the count goes down
    // by one, never below 0.
    void playbackDone();

    // Buffers handed to the playback and not yet done.
    int queued() const { return m_queued; }
    // The session this channel's datagrams carry.
    const std::string& sessionId() const { return m_sessionId; }
    // What went through so far.
    const Counters& counters() const { return m_counters; }

  private:
    std::string m_sessionId;
    const common::CodePage& m_codePage;
    std::function<void(const QByteArray&)> m_send;
    G729Encoder m_encoder;
    G729Decoder m_decoder;
    std::array<std::uint8_t, kSendPayloadBytes> m_sendBuffer{};
    int m_sendFill = 0;
    std::array<std::int16_t, kMaxDecodeFrames * kG729FrameSamples> m_decodeBuffer{};
    int m_queued = 0;
    Counters m_counters;
};

}  // namespace kiv::media
