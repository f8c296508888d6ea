#pragma once

#include <cstdint>

namespace kiv::media {

// A PCM sound format as the devices take it. The client records and plays
// one format only (kVoiceFormat); the struct exists so that callers hand the
// format to open() explicitly and a missing format can be refused.
struct AudioFormat {
    std::uint16_t formatTag = 0;  // 1 = linear PCM
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSecond = 0;
    std::uint32_t averageBytesPerSecond = 0;
    std::uint16_t blockAlign = 0;  // bytes per sample frame
    std::uint16_t bitsPerSample = 0;
    std::uint16_t extraSize = 0;  // no format-specific extra bytes
    bool operator==(const AudioFormat&) const = default;
};

// The voice format: 16-bit signed little-endian PCM, mono, 8000 Hz.
inline constexpr AudioFormat kVoiceFormat{1, 1, 8000, 16000, 2, 16, 0};

// One capture buffer: 80 samples, 10 ms of sound.
inline constexpr int kCaptureBufferBytes = 160;
inline constexpr int kCaptureBufferFrames = kCaptureBufferBytes / 2;
// Capture buffers the device holds at a time (30 ms of latency at most).
inline constexpr int kCaptureBuffersQueued = 3;
// Bytes of voice sound per millisecond.
inline constexpr int kVoiceBytesPerMs = 16;

}  // namespace kiv::media
