// Pictures as the video path carries them (bottom-up BGR24): validity,
// the top-down RGB image for drawing, nearest-pixel scaling.
#include <gtest/gtest.h>

#include <QImage>

#include "client/media/VideoFrame.h"

namespace kiv::media {
namespace {

// A 2 by 2 picture: bottom row blue, green; top row red, white.
VideoFrame corners() {
    // Twelve bytes are exactly 2 by 2 pixels at 3 bytes each, the size a valid 2 by 2 frame needs.
    const char bgr[] = {'\xFF', 0, 0, 0, '\xFF', 0, 0, 0, '\xFF', '\xFF', '\xFF', '\xFF'};
    return {2, 2, QByteArray(bgr, sizeof bgr)};
}

TEST(VideoFrameTest, ValidityAndBufferLimits) {
    EXPECT_TRUE(corners().isValid());
    // Eleven bytes is one short of the 12 that 2 by 2 needs.
    EXPECT_FALSE((VideoFrame{2, 2, QByteArray(11, 0)}.isValid()));
    // A zero width fails even though its expected buffer (0 bytes) matches.
    EXPECT_FALSE((VideoFrame{0, 2, QByteArray()}.isValid()));
    // 352 by 288 and 704 by 144 are both 101376 pixels, so the limit is on area, not on either
    // side: one more column (353 by 288) fails.
    EXPECT_TRUE(fitsVideoBuffer(352, 288));
    EXPECT_TRUE(fitsVideoBuffer(704, 144));
    EXPECT_FALSE(fitsVideoBuffer(353, 288));
    EXPECT_FALSE(fitsVideoBuffer(0, 1));
    EXPECT_FALSE(fitsVideoBuffer(65535, 65535));
}

TEST(VideoFrameTest, ImageIsTopDownRgb) {
    const QImage image = videoFrameImage(corners());
    ASSERT_EQ(image.size(), QSize(2, 2));
    // Pixel (0,0) is top-left, so the buffer's last row comes first.
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(1, 0), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(0, 1), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(1, 1), qRgb(0, 255, 0));
    // A buffer too short for its size gives a null image.
    EXPECT_TRUE(videoFrameImage(VideoFrame{2, 2, QByteArray(3, 0)}).isNull());
}

TEST(VideoFrameTest, ScalingPicksTheNearestPixel) {
    // Doubling each side turns every source pixel into a 2 by 2 block: (1,1) and (2,1) fall in the
    // top blocks, (1,2) and (3,3) in the bottom ones.
    const VideoFrame big = scaledVideoFrame(corners(), 4, 4);
    const QImage image = videoFrameImage(big);
    EXPECT_EQ(image.pixel(1, 1), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(2, 1), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(1, 2), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(3, 3), qRgb(0, 255, 0));
    // Halving picks one pixel from each block, giving back the original bytes.
    EXPECT_EQ(scaledVideoFrame(big, 2, 2).bgr, corners().bgr);
    EXPECT_FALSE(scaledVideoFrame(corners(), 0, 2).isValid());
}

}  // namespace
}  // namespace kiv::media
