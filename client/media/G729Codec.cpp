/*
 * Wraps bcg729 encoder and decoder channels in owning objects: constructors create the channels,
 * destructors and move assignment close them, and a move leaves the source with a null channel.
 * encode and decode pass one fixed-size frame per call through the library, which keeps its state
 * in the channel between frames.
 */
#include "client/media/G729Codec.h"

// The library's headers declare C functions without C linkage for C++.
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <cstring>
#include <stdexcept>
#include <utility>

namespace kiv::media {

// The 0 disables voice activity detection in bcg729, so no shorter silence frames are produced.
G729Encoder::G729Encoder() : m_channel(initBcg729EncoderChannel(0)) {
    if (!m_channel) throw std::bad_alloc();
}

G729Encoder::~G729Encoder() {
    if (m_channel) closeBcg729EncoderChannel(m_channel);
}

G729Encoder::G729Encoder(G729Encoder&& other) noexcept : m_channel(std::exchange(other.m_channel, nullptr)) {}

G729Encoder& G729Encoder::operator=(G729Encoder&& other) noexcept {
    if (this != &other) {
        // The held channel is closed before the other's is taken over, so it is not leaked; the
        // self-check keeps an object from closing its own channel.
        if (m_channel) closeBcg729EncoderChannel(m_channel);
        m_channel = std::exchange(other.m_channel, nullptr);
    }
    return *this;
}

int G729Encoder::encode(const std::int16_t in[kG729FrameSamples], std::uint8_t out[kG729FrameBytes]) {
    std::uint8_t length = 0;
    bcg729Encoder(m_channel, in, out, &length);
    // Zeroing the output keeps a short frame's stray bytes out of the caller's data, and the
    // unexpected length is still returned.
    if (length != kG729FrameBytes) std::memset(out, 0, kG729FrameBytes);
    return length;
}

G729Decoder::G729Decoder() : m_channel(initBcg729DecoderChannel()) {
    if (!m_channel) throw std::bad_alloc();
}

G729Decoder::~G729Decoder() {
    if (m_channel) closeBcg729DecoderChannel(m_channel);
}

G729Decoder::G729Decoder(G729Decoder&& other) noexcept : m_channel(std::exchange(other.m_channel, nullptr)) {}

G729Decoder& G729Decoder::operator=(G729Decoder&& other) noexcept {
    if (this != &other) {
        if (m_channel) closeBcg729DecoderChannel(m_channel);
        m_channel = std::exchange(other.m_channel, nullptr);
    }
    return *this;
}

void G729Decoder::decode(const std::uint8_t in[kG729FrameBytes], std::int16_t out[kG729FrameSamples]) {
    // All flags zero: every frame is decoded as a good, complete 10-byte speech frame, with no
    // erasure concealment and no comfort-noise frames.
    bcg729Decoder(m_channel, in, kG729FrameBytes, /*frameErasureFlag=*/0, /*SIDFrameFlag=*/0,
                  /*rfc3389PayloadFlag=*/0, out);
}

}  // namespace kiv::media
