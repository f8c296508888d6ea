// The codec binding: the frame contract and the ownership of the channels.
#include <gtest/gtest.h>

#include <random>

#include "MediaTestSupport.h"
#include "client/media/G729Codec.h"

namespace kiv::media {
namespace {

// Every frame codes to exactly 10 bytes, whatever the sound: silence (where
// a coder with voice activity detection would send nothing or 2 bytes),
// full-scale noise, a loud tone.
TEST(G729CodecTest, EveryFrameIsTenBytes) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-32768, 32767);
    std::vector<std::int16_t> loudNoise(80 * 50);
    for (auto& s : loudNoise) s = static_cast<std::int16_t>(noise(random));
    const std::vector<std::vector<std::int16_t>> sounds = {std::vector<std::int16_t>(80 * 50, 0), loudNoise,
                                                           test::tone(1000, 80 * 50, 32000)};
    G729Encoder encoder;
    for (const auto& sound : sounds)
        for (std::size_t f = 0; f < sound.size() / 80; ++f) {
            std::uint8_t out[kG729FrameBytes];
            ASSERT_EQ(encoder.encode(sound.data() + f * 80, out), kG729FrameBytes);
        }
}

// A moved channel carries its state: coding goes on as if nothing happened.
TEST(G729CodecTest, MovedChannelsKeepTheirState) {
    const auto sound = test::tone(500, 80 * 20);
    G729Encoder straight, moved;
    G729Decoder straightDecoder, movedDecoder;
    for (int f = 0; f < 20; ++f) {
        if (f == 10) {
            G729Encoder e = std::move(moved);
            moved = std::move(e);
            G729Decoder d(std::move(movedDecoder));
            movedDecoder = std::move(d);
        }
        std::uint8_t a[10], b[10];
        straight.encode(sound.data() + f * 80, a);
        moved.encode(sound.data() + f * 80, b);
        ASSERT_TRUE(std::equal(a, a + 10, b)) << "frame " << f;
        std::int16_t pa[80], pb[80];
        straightDecoder.decode(a, pa);
        movedDecoder.decode(b, pb);
        ASSERT_TRUE(std::equal(pa, pa + 80, pb)) << "frame " << f;
    }
}

}  // namespace
}  // namespace kiv::media
