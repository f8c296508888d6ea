// The microphone level meter: its segments and their colours.
#include <gtest/gtest.h>

#include <QImage>

#include "ClientTestSupport.h"
#include "client/ui/LevelMeter.h"

namespace kiv::client {
namespace {

const QColor kGreen(0, 128, 0), kYellow(255, 255, 0), kRed(255, 0, 0), kWhite(255, 255, 255);

// Segment i spans x = 8i + 1 .. 8i + 7; the column 8i + 8 between two
// segments and everything past the last drawn one up to x = 256 is white.
TEST(LevelMeterTest, SegmentsAndColoursByLevel) {
    const struct {
        int level;
        int segments;
    } cases[] = {{0, 0}, {1024, 1}, {19 * 1024 + 1, 20}, {27 * 1024, 27}, {32767, 32}, {40000, 32}, {-5, 0}};
    LevelMeter meter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        meter.setLevel(c.level);
        const QImage picture = meter.render();
        const int middle = picture.height() / 2;
        for (int i = 0; i < 32; ++i) {
            const QColor expected = i >= c.segments ? kWhite : i <= 18 ? kGreen : i <= 25 ? kYellow : kRed;
            EXPECT_EQ(picture.pixelColor(8 * i + 1, middle), expected) << "segment " << i;
            EXPECT_EQ(picture.pixelColor(8 * i + 7, 1), expected) << "segment " << i;
            EXPECT_EQ(picture.pixelColor(8 * i + 8, middle), kWhite) << "after segment " << i;
        }
        EXPECT_NE(picture.pixelColor(0, middle), kWhite) << "the frame";
        EXPECT_EQ(int(LevelMeter::segmentsFor(c.level).size()), c.segments);
    }
    const auto loud = LevelMeter::segmentsFor(27 * 1024);
    EXPECT_EQ(loud.at(18), (LevelMeter::Segment{145, 152, kGreen}));
    EXPECT_EQ(loud.at(19), (LevelMeter::Segment{153, 160, kYellow}));
    EXPECT_EQ(loud.at(25), (LevelMeter::Segment{201, 208, kYellow}));
    EXPECT_EQ(loud.at(26), (LevelMeter::Segment{209, 216, kRed}));
}

}  // namespace
}  // namespace kiv::client
