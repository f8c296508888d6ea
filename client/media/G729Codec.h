#pragma once

#include <cstdint>

struct bcg729EncoderChannelContextStruct_struct;
struct bcg729DecoderChannelContextStruct_struct;

namespace kiv::media {

// Samples in one G.729 Annex A frame (10 ms at 8000 Hz) and its coded size.
inline constexpr int kG729FrameSamples = 80;
inline constexpr int kG729FrameBytes = 10;

// One G.729 Annex A encoder channel (bcg729) with voice activity detection
// off, so that every frame codes to exactly 10 bytes. Keeps its state from
// frame to frame; one per call so that a new call starts clean. Owns the
// channel; movable, not copyable; not thread-safe (one thread at a time).
class G729Encoder {
  public:
    // A fresh channel; throws std::bad_alloc when the library cannot make one.
    G729Encoder();
    // Frees the channel.
    ~G729Encoder();
    // Takes over the other's channel (and its state); the other is left empty.
    G729Encoder(G729Encoder&& other) noexcept;
    G729Encoder& operator=(G729Encoder&& other) noexcept;
    // One channel, one owner.
    G729Encoder(const G729Encoder&) = delete;
    G729Encoder& operator=(const G729Encoder&) = delete;

    // Codes 80 samples of 16-bit PCM into 10 bytes. Returns the number of
    // bytes written: always 10 (anything else means the library broke the
    // frame contract and out holds zeros). Precondition: not moved from.
    int encode(const std::int16_t in[kG729FrameSamples], std::uint8_t out[kG729FrameBytes]);

  private:
    bcg729EncoderChannelContextStruct_struct* m_channel = nullptr;
};

// One G.729 Annex A decoder channel (bcg729). Every frame is decoded as a
// received frame (bad-frame indicator 0): lost frames are not concealed.
// Owns the channel; movable, not copyable; one thread at a time.
class G729Decoder {
  public:
    // A fresh channel; throws std::bad_alloc when the library cannot make one.
    G729Decoder();
    // Frees the channel.
    ~G729Decoder();
    // Takes over the other's channel (and its state); the other is left empty.
    G729Decoder(G729Decoder&& other) noexcept;
    G729Decoder& operator=(G729Decoder&& other) noexcept;
    // One channel, one owner.
    G729Decoder(const G729Decoder&) = delete;
    G729Decoder& operator=(const G729Decoder&) = delete;

    // Decodes 10 bytes into 80 samples. Precondition: not moved from.
    void decode(const std::uint8_t in[kG729FrameBytes], std::int16_t out[kG729FrameSamples]);

  private:
    bcg729DecoderChannelContextStruct_struct* m_channel = nullptr;
};

}  // namespace kiv::media
