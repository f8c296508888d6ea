// The video picture widget: the size a picture is drawn at, what it draws,
// and pictures handed over from another thread.
#include <gtest/gtest.h>

#include <QEvent>
#include <QImage>
#include <thread>

#include "ClientTestSupport.h"
#include "client/ui/VideoView.h"

namespace kiv::client {
namespace {

using Scaling = VideoView::Scaling;

TEST(VideoViewTest, DrawingSizeByScalingRoundingHalvesToEven) {
    const struct {
        QSize picture, view;
        Scaling scaling;
        QSize expected;
    } cases[] = {
        {{160, 120}, {160, 120}, Scaling::Proportional, {160, 120}},
        {{176, 144}, {160, 120}, Scaling::Proportional, {147, 120}},  // round(1.2222 * 120)
        {{320, 240}, {200, 100}, Scaling::Proportional, {133, 100}},  // narrower than the view
        {{352, 288},
         {100, 200},
         Scaling::Proportional,
         {100, 82}},                                       // wider: round(100 / 1.2222) = round(81.8)
        {{2, 1}, {3, 2}, Scaling::Proportional, {3, 2}},   // 3 / 2 = 1.5 -> 2
        {{2, 1}, {5, 3}, Scaling::Proportional, {5, 2}},   // 5 / 2 = 2.5 -> 2
        {{5, 2}, {10, 1}, Scaling::Proportional, {2, 1}},  // 2.5 * 1 -> 2
        {{7, 2}, {10, 1}, Scaling::Proportional, {4, 1}},  // 3.5 * 1 -> 4
        {{176, 144}, {160, 120}, Scaling::None, {176, 144}},
        {{176, 144}, {160, 120}, Scaling::Stretch, {160, 120}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VideoView::drawingSize(c.picture, c.view, c.scaling), c.expected)
            << c.picture.width() << "x" << c.picture.height() << " in " << c.view.width() << "x"
            << c.view.height() << " scaling " << int(c.scaling);
}

TEST(VideoViewTest, DrawsThePictureAtTheOriginOnBlackOnlyOnceAFormatIsSet) {
    VideoView view;
    view.resize(160, 120);
    view.setScaling(Scaling::Proportional);
    QImage red(176, 144, QImage::Format_RGB32);
    red.fill(Qt::red);
    EXPECT_EQ(view.grab().toImage().pixelColor(10, 10), QColor(Qt::black)) << "nothing before a format";

    view.setFormat(176, 144);
    EXPECT_EQ(view.drawingSize(), QSize(147, 120));
    view.showFrame(red);
    const QImage shown = view.grab().toImage();
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(146, 119), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(147, 60), QColor(Qt::black));

    // A picture of another size brings its own format; a resize follows.
    QImage small(80, 60, QImage::Format_RGB32);
    small.fill(Qt::green);
    view.showFrame(small);
    EXPECT_EQ(view.format(), QSize(80, 60));
    EXPECT_EQ(view.drawingSize(), QSize(160, 120));
    view.resize(100, 100);
    EXPECT_EQ(view.drawingSize(), QSize(100, 75));

    view.clear();
    EXPECT_EQ(view.grab().toImage().pixelColor(10, 10), QColor(Qt::black));
}

// Counts the queued calls the view receives.
struct QueuedCalls : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MetaCall) ++count;
        return false;
    }
};

TEST(VideoViewTest, PicturesFromAnotherThreadTheLatestWinsOneCallQueued) {
    VideoView view;
    view.resize(32, 32);
    QueuedCalls calls;
    view.installEventFilter(&calls);
    // The GUI thread waits for the capture thread: posting never waits for it.
    std::thread capture([&] {
        for (int i = 1; i <= 100; ++i) {
            QImage picture(32, 32, QImage::Format_RGB32);
            picture.fill(QColor(i, 0, 0));
            view.postFrame(picture);
        }
    });
    capture.join();
    test::spin(100);
    EXPECT_EQ(calls.count, 1);
    ASSERT_FALSE(view.picture().isNull());
    EXPECT_EQ(view.picture().pixelColor(0, 0), QColor(100, 0, 0));

    // A picture posted and not yet taken is dropped by clear().
    QImage late(32, 32, QImage::Format_RGB32);
    late.fill(Qt::white);
    std::thread([&] { view.postFrame(late); }).join();
    view.clear();
    test::spin(100);
    EXPECT_TRUE(view.picture().isNull());
}

}  // namespace
}  // namespace kiv::client
