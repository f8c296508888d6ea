// The voice channel in memory: framing of the "audio" datagram, the playback
// queue limit, and sound through encoder, datagrams and decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "MediaTestSupport.h"
#include "client/media/G729Codec.h"
#include "client/media/PlaybackSink.h"
#include "client/media/VoiceChannel.h"
#include "common/Datagrams.h"

namespace kiv::media {
namespace {

using test::decibels;
using test::energyAt;
using test::tone;

const std::string kSession = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

// Stands in for the playback device: keeps what it is given.
class RecordingSink : public PlaybackSink {
  public:
    bool open = true;
    std::vector<int> sizes;
    QByteArray sound;
    bool isOpen() const override { return open; }
    void play(const char* data, int size) override {
        sizes.push_back(size);
        sound.append(data, size);
    }
};

struct Sent {
    std::vector<QByteArray> datagrams;
    std::function<void(const QByteArray&)> sender() {
        return [this](const QByteArray& d) { datagrams.push_back(d); };
    }
};

common::AudioDatagram payloadOf(int bytes) {
    common::AudioDatagram d{kSession, common::Bytes(static_cast<std::size_t>(bytes))};
    for (int i = 0; i < bytes; ++i)
        d.payload[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 37);
    return d;
}

TEST(VoiceChannelTest, SixFramesMakeOneDatagramWithTheExactLayout) {
    Sent sent;
    VoiceChannel channel(kSession, common::CodePage::utf8(), sent.sender());
    const auto sound = tone(440, 6 * 80);
    for (int b = 0; b < 5; ++b)
        channel.captured(test::toBytes({sound.begin() + b * 80, sound.begin() + b * 80 + 80}));
    EXPECT_TRUE(sent.datagrams.empty()) << "five buffers are 50 ms: not yet a datagram";
    channel.captured(test::toBytes({sound.begin() + 400, sound.end()}));
    ASSERT_EQ(sent.datagrams.size(), 1u);

    const QByteArray& d = sent.datagrams[0];
    ASSERT_EQ(d.size(), 119);
    const auto* b = reinterpret_cast<const std::uint8_t*>(d.constData());
    EXPECT_EQ(b[0], 5);
    EXPECT_EQ(QByteArray(d.constData() + 1, 5), "audio");
    EXPECT_EQ(common::getI32({b, 119}, 12), 59) << "BodyLength";
    EXPECT_EQ(std::string(d.constData() + 16), kSession);
    EXPECT_EQ(common::getU16({b, 119}, 16 + 41), 60) << "PayloadLength";

    // The payload is the six frames coded in order by a fresh encoder.
    G729Encoder reference;
    for (int f = 0; f < 6; ++f) {
        std::uint8_t frame[kG729FrameBytes];
        reference.encode(sound.data() + f * 80, frame);
        EXPECT_TRUE(std::equal(frame, frame + 10, b + 59 + f * 10)) << "frame " << f;
    }
    EXPECT_EQ(channel.counters().sent, 1u);
}

// Buffers of other lengths give their whole frames; a tail never joins the
// next buffer's samples.
TEST(VoiceChannelTest, BuffersContributeTheirWholeFramesOnly) {
    struct Case {
        std::vector<int> bufferBytes;
        std::size_t datagrams;
    };
    const Case cases[] = {
        {{160, 160, 160, 160, 160, 160}, 1},
        {{320, 320, 320}, 1},
        {{400, 400, 400}, 1},  // 2 frames each, 80-byte tails ignored
        {{159, 159, 159, 159, 159, 159, 159, 159}, 0},
        {{960 * 2}, 2},
        {{0, 80, 160 * 5, 240}, 1},
    };
    for (const Case& c : cases) {
        Sent sent;
        VoiceChannel channel(kSession, common::CodePage::utf8(), sent.sender());
        for (int bytes : c.bufferBytes) channel.captured(QByteArray(bytes, '\x11'));
        EXPECT_EQ(sent.datagrams.size(), c.datagrams) << "first buffer " << c.bufferBytes.front();
        for (const QByteArray& d : sent.datagrams) EXPECT_EQ(d.size(), 119);
    }
}

TEST(VoiceChannelTest, ReceivedPayloadsPlayTheirWholeFrames) {
    struct Case {
        int payloadBytes;
        int playedBytes;  // -1: nothing played
    };
    const Case cases[] = {{60, 960}, {65, 960},     {10, 160},  {9, -1},
                          {0, -1},   {3000, 48000}, {3001, -1}, {65535, -1}};
    for (const Case& c : cases) {
        RecordingSink sink;
        VoiceChannel channel(kSession, common::CodePage::utf8(), {});
        channel.received(payloadOf(c.payloadBytes), &sink);
        if (c.playedBytes < 0) {
            EXPECT_TRUE(sink.sizes.empty()) << c.payloadBytes;
            EXPECT_EQ(channel.queued(), 0) << c.payloadBytes;
        } else {
            EXPECT_EQ(sink.sizes, std::vector<int>{c.playedBytes}) << c.payloadBytes;
            EXPECT_EQ(channel.queued(), 1) << c.payloadBytes;
        }
    }
}

TEST(VoiceChannelTest, TwelveQueuedBuffersHoldBackFurtherSoundUntilOneIsDone) {
    RecordingSink sink;
    VoiceChannel channel(kSession, common::CodePage::utf8(), {});
    for (int i = 0; i < 12; ++i) channel.received(payloadOf(60), &sink);
    EXPECT_EQ(channel.queued(), 12);
    channel.received(payloadOf(60), &sink);
    EXPECT_EQ(sink.sizes.size(), 12u);
    EXPECT_EQ(channel.queued(), 12);
    EXPECT_EQ(channel.counters().droppedFull, 1u);

    channel.playbackDone();
    EXPECT_EQ(channel.queued(), 11);
    channel.received(payloadOf(60), &sink);
    EXPECT_EQ(sink.sizes.size(), 13u);
    EXPECT_EQ(channel.queued(), 12);

    for (int i = 0; i < 20; ++i) channel.playbackDone();
    EXPECT_EQ(channel.queued(), 0) << "never below 0";
    EXPECT_EQ(channel.counters().received, 14u);
    EXPECT_EQ(channel.counters().played, 13u);
}

TEST(VoiceChannelTest, WithoutAnOpenPlaybackSoundIsDecodedAndDiscarded) {
    VoiceChannel channel(kSession, common::CodePage::utf8(), {});
    channel.received(payloadOf(60), nullptr);
    RecordingSink closed;
    closed.open = false;
    channel.received(payloadOf(60), &closed);
    EXPECT_TRUE(closed.sizes.empty());
    EXPECT_EQ(channel.queued(), 0);
    EXPECT_EQ(channel.counters().played, 0u);
}

// Sound through one channel's encoder, the datagram bytes as they travel
// (parsed as the client's UDP handler parses them) and a second channel's
// decoder: the sound that the second channel plays. The input is a whole
// number of datagrams' worth.
std::vector<std::int16_t> overTheWire(const std::vector<std::int16_t>& input) {
    Sent sent;
    VoiceChannel sender(kSession, common::CodePage::utf8(), sent.sender());
    for (std::size_t at = 0; at + 80 <= input.size(); at += 80)
        sender.captured(test::toBytes({input.begin() + at, input.begin() + at + 80}));
    EXPECT_EQ(sent.datagrams.size(), input.size() / 480);
    RecordingSink sink;
    VoiceChannel receiver(kSession, common::CodePage::utf8(), {});
    for (const QByteArray& bytes : sent.datagrams) {
        const auto parsed = common::parseDatagram({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                                   static_cast<std::size_t>(bytes.size())},
                                                  common::Side::Client);
        if (!parsed || !std::holds_alternative<common::AudioDatagram>(*parsed)) {
            ADD_FAILURE() << "not an audio datagram";
            continue;
        }
        receiver.received(std::get<common::AudioDatagram>(*parsed), &sink);
        receiver.playbackDone();
    }
    return test::toSamples(sink.sound);
}

// Each tone comes back at its own frequency and level. G.729 Annex A codes a
// model of the waveform, not the waveform, and its postfilter reshapes the
// spectrum, so the level may move: we allow 2 dB (bcg729 keeps these tones
// within 0.7 dB). Energy at the other test frequencies stays 40 dB down
// (measured: 63 dB and more); frames or bytes mixed up would fail both.
TEST(VoiceChannelTest, TonesComeBackAtTheirFrequenciesAndLevel) {
    const double tones[] = {300, 700, 1500, 2500};
    for (double hz : tones) {
        const auto input = tone(hz, 4800);  // 600 ms, ten datagrams
        const auto output = overTheWire(input);
        ASSERT_EQ(output.size(), input.size());
        // Measured after the coder has settled (the first 100 ms).
        const std::size_t from = 800, count = 4000;
        const double out = energyAt(output, hz, from, count);
        EXPECT_NEAR(decibels(out / energyAt(input, hz, from, count)), 0.0, 2.0) << hz << " Hz";
        for (double other : tones) {
            if (other == hz) continue;
            EXPECT_LT(decibels(energyAt(output, other, from, count) / out), -40.0) << hz << " vs " << other;
        }
    }
}

// The delay from the encoder's input to the decoder's output: the lag at
// which a sweep (which, unlike a tone, matches itself at one lag only)
// agrees best with what comes back.
TEST(VoiceChannelTest, SoundComesBackWithASmallDelayAndItsShape) {
    std::vector<std::int16_t> sweep(9600);
    for (std::size_t i = 0; i < sweep.size(); ++i) {
        const double t = i / 8000.0;  // 300 Hz rising by 2250 Hz per second
        sweep[i] =
            static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * (300 * t + 1125 * t * t)));
    }
    const auto output = overTheWire(sweep);
    ASSERT_EQ(output.size(), sweep.size());
    const std::size_t from = 800, count = 8000;
    int bestLag = 0;
    double best = -1e300;
    for (int lag = 0; lag <= 320; ++lag) {
        double sum = 0;
        for (std::size_t i = from; i < from + count; ++i) sum += double(sweep[i]) * output[i + lag];
        if (sum > best) best = sum, bestLag = lag;
    }
    double energy = 0, outEnergy = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        energy += double(sweep[i]) * sweep[i];
        outEnergy += double(output[i + bestLag]) * output[i + bestLag];
    }
    // The coder looks 5 ms ahead (40 samples, as measured); allow 10 ms.
    EXPECT_LE(bestLag, 80);
    // The sweep's shape survives (normalised correlation, measured 0.97).
    EXPECT_GT(best / std::sqrt(energy * outEnergy), 0.9);
}

}  // namespace
}  // namespace kiv::media
