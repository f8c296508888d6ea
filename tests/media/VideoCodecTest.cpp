// The XviD binding in memory: pictures coded by us and decoded by us, what
// the coded frames look like, what the decoder refuses, and the video
// stream of a call from the sender's pictures to the receiver's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "VideoTestSupport.h"
#include "client/media/Mpeg4Headers.h"
#include "client/media/TestPatternSource.h"
#include "client/media/VideoReceiver.h"
#include "client/media/VideoSender.h"
#include "client/media/XvidCodec.h"
#include "client/media/XvidDecoder.h"
#include "client/media/XvidEncoder.h"
#include "common/Datagrams.h"

namespace kiv::media {
namespace {

using test::psnr;

// Measured: 34.5 dB for the worst picture at 160x120, where the digits and
// the box's rim are details of one to three pixels that intra coding at the
// library's quantiser blurs (46 dB for a picture with little of them).
// 30 dB leaves room for another build of the library and still fails a
// picture that is flipped or the pattern's next picture (checked below).
constexpr double kMinPsnr = 30.0;

std::shared_ptr<XvidCodec> readyCodec() {
    auto codec = std::make_shared<XvidCodec>();
    EXPECT_TRUE(codec->init()) << "libxvidcore.so.4 is needed (scripts/install-deps.sh)";
    return codec;
}

common::Bytes copy(common::ByteView v) {
    return {v.begin(), v.end()};
}

TEST(VideoCodecTest, LibraryThatCannotBeUsedLeavesTheCodecNotReady) {
    for (const char* name : {"/nonexistent/libxvidcore.so.4", "libkiv-no-such-library.so", "libm.so.6"}) {
        SCOPED_TRACE(name);
        auto codec = std::make_shared<XvidCodec>(name);
        EXPECT_FALSE(codec->init());
        EXPECT_FALSE(codec->ready());
        // Nothing is coded or decoded through it.
        XvidEncoder encoder(codec);
        EXPECT_TRUE(encoder.encode(TestPatternSource::draw(160, 120, 0)).empty());
        XvidDecoder decoder(codec);
        EXPECT_FALSE(decoder.isOpen());
    }
}

TEST(VideoCodecTest, TheLibraryTakesInterfaceVersionOne) {
    auto codec = readyCodec();
    EXPECT_EQ(codec->version(), XvidCodec::kInterfaceVersion);
}

TEST(VideoCodecTest, InputFormatFollowsTheCaptureCompression) {
    struct Row {
        std::uint32_t compression;
        XvidEncoder::InputFormat format;
    };
    const Row rows[] = {
        {0, {static_cast<int>(0x80000200u), 480}},
        {XvidEncoder::fourCc('I', '4', '2', '0'), {2, 160}},
        {XvidEncoder::fourCc('i', '4', '2', '0'), {2, 160}},
        {XvidEncoder::fourCc('Y', 'U', 'Y', '2'), {8, 320}},
        {XvidEncoder::fourCc('y', 'u', 'y', '2'), {8, 320}},
        {XvidEncoder::fourCc('M', 'J', 'P', 'G'), {0, 0}},
        {3, {0, 0}},
    };
    for (const Row& r : rows) EXPECT_EQ(XvidEncoder::inputFormat(r.compression, 160), r.format) << r.compression;
}

// Codes and decodes test pattern pictures; prints the figures.
TEST(VideoCodecTest, PatternsSurviveTheRoundTripAsKeyFramesThatDecodeAlone) {
    auto codec = readyCodec();
    for (const auto& [w, h] : {std::pair{160, 120}, std::pair{176, 144}, std::pair{352, 288}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        XvidEncoder encoder(codec);
        constexpr int kFrames = 20;
        std::vector<common::Bytes> coded;
        std::vector<VideoFrame> pictures;
        std::chrono::steady_clock::duration encodeTime{}, decodeTime{};
        std::size_t bytes = 0;
        for (int i = 0; i < kFrames; ++i) {
            pictures.push_back(TestPatternSource::draw(w, h, i));
            const auto t0 = std::chrono::steady_clock::now();
            coded.push_back(copy(encoder.encode(pictures.back())));
            encodeTime += std::chrono::steady_clock::now() - t0;
            bytes += coded.back().size();
            ASSERT_FALSE(coded.back().empty());
            ASSERT_LE(coded.back().size(), common::kMaxVideoFrame);
            // Each frame carries its own stream headers: it starts with a
            // start code, has one layer header of the picture's size and an
            // intra picture.
            const auto headers = Mpeg4Headers::scan(coded.back());
            EXPECT_EQ(headers.firstStartCode, 0);
            EXPECT_EQ(headers.layers, (std::vector<std::optional<Mpeg4Headers::Size>>{Mpeg4Headers::Size{w, h}}));
            EXPECT_EQ(headers.firstVop, Mpeg4Headers::VopType::Intra);
        }
        // Every frame decodes alone: backwards, each with a fresh decoder
        // for the odd ones.
        XvidDecoder decoder(codec);
        double worst = 1000;
        for (int i = kFrames - 1; i >= 0; --i) {
            XvidDecoder fresh(codec);
            XvidDecoder& d = i % 2 ? fresh : decoder;
            const auto t0 = std::chrono::steady_clock::now();
            const auto picture = d.decode(coded[static_cast<std::size_t>(i)], w, h);
            decodeTime += std::chrono::steady_clock::now() - t0;
            ASSERT_TRUE(picture) << "frame " << i;
            const double p = psnr(*picture, pictures[static_cast<std::size_t>(i)]);
            EXPECT_GT(p, kMinPsnr) << "frame " << i;
            worst = std::min(worst, p);
        }
        // The bound tells pictures apart.
        const VideoFrame first = TestPatternSource::draw(w, h, 0);
        EXPECT_LT(psnr(VideoFrame{w, h, test::flipRows(first.bgr, w, h)}, first), kMinPsnr);
        EXPECT_LT(psnr(TestPatternSource::draw(w, h, 1), first), kMinPsnr);
        std::printf("[ figures  ] %dx%d: flipped %.1f dB, next picture %.1f dB\n", w, h,
                    psnr(VideoFrame{w, h, test::flipRows(first.bgr, w, h)}, first),
                    psnr(TestPatternSource::draw(w, h, 1), first));
        const auto us = [](auto d) { return std::chrono::duration<double, std::micro>(d).count() / kFrames; };
        std::printf("[ figures  ] %dx%d: %.0f bytes/frame, encode %.0f us/frame (fresh encoder each), decode "
                    "%.0f us/frame, worst PSNR %.1f dB\n",
                    w, h, static_cast<double>(bytes) / kFrames, us(encodeTime), us(decodeTime), worst);
    }
}

TEST(VideoCodecTest, PicturesBeyondTheBufferOrShortOfDataAreNotCoded) {
    auto codec = readyCodec();
    XvidEncoder encoder(codec);
    EXPECT_TRUE(encoder.encode(TestPatternSource::draw(353, 288, 0)).empty());
    EXPECT_TRUE(encoder.encode(TestPatternSource::draw(704, 145, 0)).empty());
    VideoFrame shortFrame = TestPatternSource::draw(160, 120, 0);
    shortFrame.bgr.chop(1);
    EXPECT_TRUE(encoder.encode(shortFrame).empty());
    const auto i420 = std::vector<std::uint8_t>(160 * 120 * 3 / 2, 128);
    EXPECT_TRUE(encoder.encode(i420.data(), i420.size() - 1, 160, 120, XvidEncoder::fourCc('I', '4', '2', '0'))
                    .empty());
    EXPECT_FALSE(
        encoder.encode(i420.data(), i420.size(), 160, 120, XvidEncoder::fourCc('I', '4', '2', '0')).empty());
    EXPECT_FALSE(encoder.encode(TestPatternSource::draw(352, 288, 0)).empty());
}

// The coded size of the worst picture there is for an intra coder (noise)
// stays inside the output buffer and inside one datagram frame.
TEST(VideoCodecTest, NoiseAtTheLargestSizeFitsTheOutputBuffer) {
    auto codec = readyCodec();
    XvidEncoder encoder(codec);
    VideoFrame noise{352, 288, QByteArray(352 * 288 * 3, '\0')};
    std::uint32_t state = 12345;
    for (auto& c : noise.bgr) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    const auto coded = encoder.encode(noise);
    ASSERT_FALSE(coded.empty());
    std::printf("[ figures  ] 352x288 noise: %zu bytes\n", coded.size());
    EXPECT_LT(coded.size(), XvidEncoder::kOutputBytes);
}

// A frame from the network whose layer header gives another size than its
// datagram is not decoded into a buffer sized by the datagram.
TEST(VideoCodecTest, FramesAreDecodedOnlyAtTheSizeTheirDatagramAnnounces) {
    auto codec = readyCodec();
    XvidEncoder encoder(codec);
    const auto large = copy(encoder.encode(TestPatternSource::draw(352, 288, 1)));
    const auto small = copy(encoder.encode(TestPatternSource::draw(160, 120, 1)));
    XvidDecoder decoder(codec);
    EXPECT_FALSE(decoder.decode(large, 16, 16));
    EXPECT_FALSE(decoder.decode(large, 160, 120));
    EXPECT_FALSE(decoder.decode(small, 352, 288));

    // The pictures without their headers: the decoder last read a
    // 160x120 layer, so the bare 352x288 picture gives nothing...
    ASSERT_TRUE(decoder.decode(small, 160, 120));
    const auto vop = [](const common::Bytes& f) {
        for (std::size_t i = 0; i + 3 < f.size(); ++i)
            if (f[i] == 0 && f[i + 1] == 0 && f[i + 2] == 1 && f[i + 3] == 0xB6)
                return common::Bytes(f.begin() + static_cast<long>(i), f.end());
        return common::Bytes{};
    };
    EXPECT_FALSE(decoder.decode(vop(large), 352, 288));
    // ...while a bare picture of the size it knows decodes.
    const auto bare = decoder.decode(vop(small), 160, 120);
    ASSERT_TRUE(bare);
    EXPECT_GT(psnr(*bare, TestPatternSource::draw(160, 120, 1)), kMinPsnr);
    // Whatever came before, a whole frame decodes.
    EXPECT_TRUE(decoder.decode(large, 352, 288));
    // Bytes with nothing to decode give nothing; the decoder goes on.
    EXPECT_FALSE(decoder.decode(common::Bytes{1, 2, 3, 4, 5, 6, 7, 8}, 352, 288));
    EXPECT_TRUE(decoder.decode(large, 352, 288));
}

// The sending and receiving halves of a call, joined in memory.
TEST(VideoCodecTest, PicturesTravelFromSenderToReceiverInDatagrams) {
    auto codec = readyCodec();
    std::optional<VideoTarget> target = VideoTarget{"{0A0B0C0D-0000-0000-0000-000000000001}", "127.0.0.1", 1975};
    std::vector<QByteArray> sent;
    VideoSender sender(
        codec, [&] { return target; },
        [&](const QByteArray& d, const QString& host, quint16 port) {
            EXPECT_EQ(host, "127.0.0.1");
            EXPECT_EQ(port, 1975);
            sent.push_back(d);
        });
    VideoReceiver receiver(codec);
    std::vector<std::string> events;
    receiver.setSizeHandler([&](int w, int h) { events.push_back("size " + std::to_string(w) + "x" + std::to_string(h)); });
    receiver.setFrameHandler([&](const VideoFrame& f) {
        events.push_back("picture " + std::to_string(f.width) + "x" + std::to_string(f.height));
    });
    const auto deliver = [&] {
        for (const QByteArray& d : sent) {
            const auto parsed = common::parseDatagram(
                {reinterpret_cast<const std::uint8_t*>(d.constData()), static_cast<std::size_t>(d.size())},
                common::Side::Client);
            ASSERT_TRUE(parsed);
            EXPECT_LE(d.size(), 512);
            const auto& v = std::get<common::VideoDatagram>(*parsed);
            EXPECT_EQ(v.sessionId, target->sessionId);
            receiver.received(v);
        }
        sent.clear();
    };

    ASSERT_TRUE(sender.send(TestPatternSource::draw(160, 120, 0)));
    ASSERT_TRUE(sender.send(TestPatternSource::draw(160, 120, 1)));
    deliver();
    ASSERT_TRUE(sender.send(TestPatternSource::draw(176, 144, 2)));
    deliver();
    EXPECT_EQ(events, (std::vector<std::string>{"size 160x120", "picture 160x120", "picture 160x120",
                                                 "size 176x144", "picture 176x144"}));

    // No target, or a picture too large: nothing goes out, and the frame
    // numbers go on without a gap.
    target.reset();
    EXPECT_FALSE(sender.send(TestPatternSource::draw(160, 120, 3)));
    target = VideoTarget{"{0A0B0C0D-0000-0000-0000-000000000001}", "127.0.0.1", 1975};
    EXPECT_FALSE(sender.send(TestPatternSource::draw(400, 300, 3)));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(sender.nextFrameNo(), 4);

    const auto c = sender.counters();
    EXPECT_EQ(c.pictures, 5u);
    EXPECT_EQ(c.frames, 3u);
    EXPECT_EQ(c.skipped, 2u);
    EXPECT_EQ(receiver.counters().decoded, 3u);
    EXPECT_EQ(receiver.counters().assembly.datagrams, c.datagrams);
}

}  // namespace
}  // namespace kiv::media
