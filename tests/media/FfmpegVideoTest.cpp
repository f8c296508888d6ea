// ffmpeg as the independent peer of our video: it decodes the frames we
// code (each frame a complete MPEG-4 Part 2 stream of its own, as a
// ".m4v" elementary stream one after the other), and we decode, through
// "video" datagrams, what its own MPEG-4 Part 2 encoder makes of the same
// pictures.
#include <gtest/gtest.h>

#include <QStandardPaths>
#include <algorithm>
#include <cstdio>

#include "ChildProcess.h"
#include "MediaTestSupport.h"
#include "TempDir.h"
#include "VideoTestSupport.h"
#include "client/media/TestPatternSource.h"
#include "client/media/VideoReceiver.h"
#include "client/media/XvidCodec.h"
#include "client/media/XvidEncoder.h"
#include "common/Datagrams.h"

namespace kiv::media {
namespace {

using test::flipRows;
using test::psnr;

// Between two different libraries the colour conversions differ (4:2:0
// chroma of sharp colour bar edges, rounding): measured about 35 dB for
// ours through ffmpeg and 39 dB for ffmpeg's (at quantiser 3) through ours.
// 30 dB still fails a shifted, flipped or colour-swapped picture.
constexpr double kMinPsnr = 30.0;
constexpr int kFrames = 12;

std::string ffmpeg() {
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).toStdString();
}

int run(const kiv::test::TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {ffmpeg(), "-hide_banner", "-loglevel", "error", "-y"});
    return kiv::test::runProgram(args, dir.file("ffmpeg.log"));
}

TEST(FfmpegVideoTest, FfmpegDecodesOurFrames) {
    ASSERT_FALSE(ffmpeg().empty()) << "ffmpeg is needed (scripts/install-deps.sh)";
    auto codec = std::make_shared<XvidCodec>();
    ASSERT_TRUE(codec->init());
    for (const auto& [w, h] : {std::pair{160, 120}, std::pair{352, 288}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        kiv::test::TempDir dir;
        XvidEncoder encoder(codec);
        QByteArray stream;
        for (int i = 0; i < kFrames; ++i) {
            const auto coded = encoder.encode(TestPatternSource::draw(w, h, i));
            ASSERT_FALSE(coded.empty());
            stream.append(reinterpret_cast<const char*>(coded.data()), static_cast<qsizetype>(coded.size()));
        }
        ASSERT_TRUE(test::writeFile(dir.file("ours.m4v"), stream));
        // Each frame is a stream of its own whose clock starts at 0: without
        // "passthrough" ffmpeg would keep only one picture per time stamp.
        ASSERT_EQ(run(dir, {"-f", "m4v", "-i", dir.file("ours.m4v"), "-fps_mode", "passthrough", "-f", "rawvideo",
                            "-pix_fmt", "bgr24", dir.file("out.raw")}),
                  0)
            << test::readFile(dir.file("ffmpeg.log")).toStdString();
        const QByteArray out = test::readFile(dir.file("out.raw"));
        const qsizetype frameBytes = static_cast<qsizetype>(w) * h * 3;
        ASSERT_EQ(out.size(), kFrames * frameBytes) << "every frame, at its size";
        double worst = 1000;
        for (int i = 0; i < kFrames; ++i) {
            // ffmpeg writes rows top-down.
            const VideoFrame picture{w, h, flipRows(out.mid(i * frameBytes, frameBytes), w, h)};
            const double p = psnr(picture, TestPatternSource::draw(w, h, i));
            EXPECT_GT(p, kMinPsnr) << "frame " << i;
            worst = std::min(worst, p);
        }
        std::printf("[ figures  ] %dx%d ours decoded by ffmpeg: worst PSNR %.1f dB\n", w, h, worst);
    }
}

TEST(FfmpegVideoTest, WeDecodeFfmpegsFramesFromDatagrams) {
    ASSERT_FALSE(ffmpeg().empty()) << "ffmpeg is needed (scripts/install-deps.sh)";
    auto codec = std::make_shared<XvidCodec>();
    ASSERT_TRUE(codec->init());
    for (const auto& [w, h] : {std::pair{160, 120}, std::pair{352, 288}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        kiv::test::TempDir dir;
        QByteArray raw;
        for (int i = 0; i < kFrames; ++i) raw.append(flipRows(TestPatternSource::draw(w, h, i).bgr, w, h));
        ASSERT_TRUE(test::writeFile(dir.file("in.raw"), raw));
        // Intra pictures only, no B-pictures: each picture stands alone, as
        // ours do; the stream headers come once, before the first.
        ASSERT_EQ(run(dir, {"-f", "rawvideo", "-pix_fmt", "bgr24", "-s", std::to_string(w) + "x" + std::to_string(h),
                            "-r", "15", "-i", dir.file("in.raw"), "-c:v", "mpeg4", "-g", "1", "-bf", "0", "-q:v",
                            "3", "-f", "m4v", dir.file("theirs.m4v")}),
                  0)
            << test::readFile(dir.file("ffmpeg.log")).toStdString();
        const QByteArray stream = test::readFile(dir.file("theirs.m4v"));

        // Cut at the picture start codes; the first frame keeps the headers.
        std::vector<qsizetype> starts;
        for (qsizetype i = 0; i + 3 < stream.size(); ++i)
            if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && static_cast<uchar>(stream[i + 3]) == 0xB6)
                starts.push_back(i);
        ASSERT_EQ(starts.size(), static_cast<std::size_t>(kFrames));
        starts[0] = 0;
        starts.push_back(stream.size());

        VideoReceiver receiver(codec);
        std::vector<VideoFrame> pictures;
        receiver.setFrameHandler([&](const VideoFrame& f) { pictures.push_back(f); });
        for (int i = 0; i < kFrames; ++i) {
            const QByteArray frame = stream.mid(starts[static_cast<std::size_t>(i)],
                                                starts[static_cast<std::size_t>(i) + 1] - starts[static_cast<std::size_t>(i)]);
            const auto datagrams = common::fragmentVideoFrame(
                "{00000000-0000-0000-0000-0000000000AA}", i + 1, static_cast<std::uint16_t>(w),
                static_cast<std::uint16_t>(h),
                {reinterpret_cast<const std::uint8_t*>(frame.constData()), static_cast<std::size_t>(frame.size())});
            ASSERT_TRUE(datagrams.ok());
            for (const auto& d : *datagrams)
                receiver.received(std::get<common::VideoDatagram>(*common::parseDatagram(d, common::Side::Client)));
        }
        ASSERT_EQ(pictures.size(), static_cast<std::size_t>(kFrames));
        double worst = 1000;
        for (int i = 0; i < kFrames; ++i) {
            const double p = psnr(pictures[static_cast<std::size_t>(i)], TestPatternSource::draw(w, h, i));
            EXPECT_GT(p, kMinPsnr) << "frame " << i;
            worst = std::min(worst, p);
        }
        std::printf("[ figures  ] %dx%d ffmpeg's decoded by us: worst PSNR %.1f dB\n", w, h, worst);
    }
}

}  // namespace
}  // namespace kiv::media
