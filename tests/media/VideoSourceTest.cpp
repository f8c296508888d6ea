// Frame sources on their capture threads: the test pattern's pace and
// motion, the raw file's loop, the driver list, and cameras that are not
// there.
#include <gtest/gtest.h>

#include <QFile>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "Wait.h"
#include "client/media/Cameras.h"
#include "client/media/RawFileSource.h"
#include "client/media/TestPatternSource.h"
#include "client/media/V4l2Camera.h"

namespace kiv::media {
namespace {

using Clock = std::chrono::steady_clock;

// Collects what a source delivers, from its thread.
struct Collector {
    std::mutex mutex;
    std::vector<VideoFrame> frames;
    std::vector<Clock::time_point> times;
    std::atomic<int> count{0};

    VideoSource::FrameHandler handler() {
        return [this](const VideoFrame& f) {
            std::lock_guard lock(mutex);
            frames.push_back(f);
            times.push_back(Clock::now());
            ++count;
        };
    }
    // Whether `n` frames arrive within the time.
    bool waitFor(int n, std::chrono::milliseconds timeout) {
        return kiv::test::waitUntil([&] { return count >= n; }, static_cast<int>(timeout.count()));
    }
};

TEST(VideoSourceTest, TestPatternIsPacedByItsIntervalAndMoves) {
    constexpr int kFrames = 15;
    constexpr int kIntervalUs = 20000;
    Collector c;  // outlives the source's thread
    TestPatternSource source;
    const auto started = Clock::now();
    ASSERT_TRUE(source.start(160, 120, kIntervalUs, c.handler()));
    EXPECT_FALSE(source.start(160, 120, kIntervalUs, c.handler())) << "already started";
    ASSERT_TRUE(c.waitFor(kFrames, std::chrono::seconds(5)));
    source.stop();
    std::lock_guard lock(c.mutex);
    const double ms = std::chrono::duration<double, std::milli>(c.times[kFrames - 1] - started).count();
    // Frame k comes (k + 1) intervals after the start.
    EXPECT_GE(ms, kFrames * 20.0 - 2);
    EXPECT_LT(ms, kFrames * 20.0 * 1.5);
    for (int i = 0; i < kFrames; ++i) {
        const VideoFrame& f = c.frames[static_cast<std::size_t>(i)];
        ASSERT_TRUE(f.isValid());
        EXPECT_EQ(f.width, 160);
        EXPECT_EQ(f.height, 120);
        EXPECT_EQ(f.bgr, TestPatternSource::draw(160, 120, i).bgr) << "picture " << i;
        if (i > 0) {
            EXPECT_NE(f.bgr, c.frames[static_cast<std::size_t>(i - 1)].bgr) << "the picture moves";
        }
    }
}

TEST(VideoSourceTest, StopJoinsAndNoFrameFollowsIt) {
    Collector c;  // outlives the source's thread
    TestPatternSource pattern;
    ASSERT_TRUE(pattern.start(64, 48, 1000, c.handler()));
    ASSERT_TRUE(c.waitFor(3, std::chrono::seconds(2)));
    pattern.stop();
    const int after = c.count;
    // Time passes on purpose: at one frame a millisecond, a frame after
    // stop() would arrive within it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(c.count, after);
    pattern.stop();  // again: nothing
    // And it starts again.
    ASSERT_TRUE(pattern.start(64, 48, 1000, c.handler()));
    EXPECT_TRUE(c.waitFor(after + 2, std::chrono::seconds(2)));
    pattern.stop();  // before the collector goes
}

TEST(VideoSourceTest, RawFileSourceReadsItsFramesInALoop) {
    kiv::test::TempDir dir;
    const QString path = QString::fromStdString(dir.file("three.raw"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (char shade : {'\x10', '\x80', '\xF0'}) f.write(QByteArray(8 * 6 * 3, shade));
        f.write(QByteArray(10, '\x55'));  // less than a frame: not played
    }
    Collector c;  // outlives the source's thread
    RawFileSource source(path, 8, 6);
    ASSERT_TRUE(source.start(8, 6, 1000, c.handler()));
    ASSERT_TRUE(c.waitFor(7, std::chrono::seconds(2)));
    source.stop();
    std::lock_guard lock(c.mutex);
    std::vector<char> shades;
    for (int i = 0; i < 7; ++i) shades.push_back(c.frames[static_cast<std::size_t>(i)].bgr.at(0));
    EXPECT_EQ(shades, (std::vector<char>{'\x10', '\x80', '\xF0', '\x10', '\x80', '\xF0', '\x10'}));

    // Asked for another size, it scales.
    Collector scaled;
    ASSERT_TRUE(source.start(16, 12, 1000, scaled.handler()));
    ASSERT_TRUE(scaled.waitFor(1, std::chrono::seconds(2)));
    source.stop();
    EXPECT_EQ(scaled.frames[0].bgr, QByteArray(16 * 12 * 3, '\x10'));

    EXPECT_FALSE(RawFileSource(QString::fromStdString(dir.file("missing.raw")), 8, 6).start(8, 6, 1000, c.handler()));
    EXPECT_FALSE(RawFileSource(path, 100, 100).start(8, 6, 1000, c.handler())) << "no whole frame";
}

TEST(VideoSourceTest, DriverListEndsWithTheTestPatternAndTheConfiguredFile) {
    Cameras::setFileSource({}, 0, 0);
    QStringList list = Cameras::list();
    ASSERT_FALSE(list.isEmpty());
    EXPECT_EQ(list.back(), "Test pattern");
    const int pattern = static_cast<int>(list.size()) - 1;

    Cameras::setFileSource("/tmp/somewhere/clip.raw", 160, 120);
    list = Cameras::list();
    ASSERT_EQ(list.size(), pattern + 2);
    EXPECT_EQ(list.at(pattern), "Test pattern");
    EXPECT_EQ(list.back(), "Video file clip.raw");
    Cameras::setFileSource({}, 0, 0);

    Collector c;  // outlives the source's thread
    auto source = Cameras::open(pattern);
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->start(160, 120, 1000, c.handler()));
    EXPECT_TRUE(c.waitFor(1, std::chrono::seconds(2)));
    source->stop();
    EXPECT_FALSE(Cameras::open(pattern + 1));
    EXPECT_FALSE(Cameras::open(-1));
}

TEST(VideoSourceTest, ACameraThatIsNotThereFailsCleanly) {
    for (const char* node : {"/dev/video-kiv-missing", "/dev/null"}) {
        SCOPED_TRACE(node);
        EXPECT_FALSE(V4l2Camera::query(node));
        Collector c;  // outlives the camera's thread
        V4l2Camera camera(node);
        EXPECT_FALSE(camera.start(160, 120, 66667, c.handler()));
        camera.stop();
        EXPECT_EQ(c.count, 0);
    }
}

}  // namespace
}  // namespace kiv::media
