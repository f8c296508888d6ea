// ffmpeg, an independent G.729 decoder, reads the payload of our "audio"
// datagrams: the stream is standard G.729 Annex A that any peer can decode.
#include <gtest/gtest.h>

#include <QStandardPaths>
#include <cmath>
#include <numbers>

#include "ChildProcess.h"
#include "MediaTestSupport.h"
#include "TempDir.h"
#include "client/media/G729Codec.h"
#include "client/media/VoiceChannel.h"
#include "common/Datagrams.h"

namespace kiv::media {
namespace {

using test::decibels;
using test::energyAt;

constexpr double kPitch = 140.0;

// A voiced, vowel-like sound: the harmonics of a 140 Hz voice, shaped by
// formants near 500, 1500 and 2500 Hz, in syllables of 250 ms.
std::vector<std::int16_t> speechLike(int samples) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        const double t = i / 8000.0;
        double v = 0;
        for (int k = 1; k * kPitch < 3600; ++k) {
            const double f = k * kPitch;
            double gain = 0;
            for (double formant : {500.0, 1500.0, 2500.0})
                gain += 1.0 / (1.0 + std::pow((f - formant) / 150.0, 2));
            v += gain * std::sin(2 * std::numbers::pi * f * t + k);
        }
        const double syllable = 0.6 + 0.4 * std::cos(2 * std::numbers::pi * 4 * t);
        out[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::lround(3000 * syllable * v));
    }
    return out;
}

TEST(FfmpegDecodeTest, FfmpegDecodesTheDatagramPayloads) {
    // Two seconds of sound, and 40 ms more so that the last datagram is full.
    const auto input = speechLike(16000 + 320);
    std::vector<QByteArray> datagrams;
    VoiceChannel channel("{00000000-0000-0000-0000-000000000001}", common::CodePage::utf8(),
                         [&](const QByteArray& d) { datagrams.push_back(d); });
    for (std::size_t at = 0; at + 80 <= input.size(); at += 80)
        channel.captured(test::toBytes(
            {input.begin() + static_cast<long>(at), input.begin() + static_cast<long>(at + 80)}));
    ASSERT_EQ(datagrams.size(), 34u);

    // The frames of the first two seconds, as the datagrams carry them.
    QByteArray stream;
    for (const QByteArray& d : datagrams) {
        const auto parsed = common::parseDatagram(
            {reinterpret_cast<const std::uint8_t*>(d.constData()), static_cast<std::size_t>(d.size())},
            common::Side::Client);
        ASSERT_TRUE(parsed);
        const auto& payload = std::get<common::AudioDatagram>(*parsed).payload;
        stream.append(reinterpret_cast<const char*>(payload.data()), static_cast<qsizetype>(payload.size()));
    }
    stream.truncate(200 * kG729FrameBytes);

    kiv::test::TempDir dir;
    ASSERT_TRUE(test::writeFile(dir.file("voice.g729"), stream));
    const std::string ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).toStdString();
    ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is needed (scripts/install-deps.sh)";
    ASSERT_EQ(kiv::test::runProgram(
                  {ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "g729", "-i", dir.file("voice.g729"),
                   "-f", "s16le", "-ac", "1", "-ar", "8000", dir.file("voice.raw")},
                  dir.file("ffmpeg.log")),
              0)
        << test::readFile(dir.file("ffmpeg.log")).toStdString();
    const auto decoded = test::toSamples(test::readFile(dir.file("voice.raw")));
    EXPECT_NEAR(static_cast<double>(decoded.size()), 16000.0, 80.0) << "two seconds, give or take a frame";

    // Our own decoder's reading of the same frames.
    G729Decoder decoder;
    std::vector<std::int16_t> ours(200 * 80);
    for (int f = 0; f < 200; ++f)
        decoder.decode(reinterpret_cast<const std::uint8_t*>(stream.constData()) + f * 10,
                       ours.data() + f * 80);

    // After the first 100 ms: the harmonics at the three formants come out of
    // ffmpeg at their level (within 3 dB; measured within 1.5 dB), the gaps
    // between harmonics stay empty (25 dB down; measured 45 dB and more).
    const std::size_t from = 800, count = 14400;
    for (int k : {4, 11, 18}) {
        const double hz = k * kPitch;
        const double level = energyAt(decoded, hz, from, count);
        EXPECT_NEAR(decibels(level / energyAt(input, hz, from, count)), 0.0, 3.0) << hz << " Hz";
        EXPECT_LT(decibels(energyAt(decoded, hz + kPitch / 2, from, count) / level), -25.0) << hz << " Hz";
    }
    // And the two decoders agree sample by sample: they differ only in
    // rounding (normalised correlation measured at 0.996).
    double cross = 0, theirs = 0, mine = 0;
    for (std::size_t i = from; i < from + count && i < decoded.size(); ++i) {
        cross += double(decoded[i]) * ours[i];
        theirs += double(decoded[i]) * decoded[i];
        mine += double(ours[i]) * ours[i];
    }
    EXPECT_GT(cross / std::sqrt(theirs * mine), 0.98);
}

}  // namespace
}  // namespace kiv::media
