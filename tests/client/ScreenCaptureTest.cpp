// The screen capture window offscreen, the JPEG writer checked with
// ImageMagick, and the name a screen shot is offered under.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <vector>

#include "ClientTestSupport.h"
#include "UiTestSupport.h"
#include "client/ui/ScreenCapture.h"
#include "common/Translations.h"

namespace kiv::client {
namespace {

// 400x300: red, green, blue and yellow quadrants, each shaded by the pixel's
// x and y, so that a cut one pixel off does not match.
QImage testPattern() {
    QImage image(400, 300, QImage::Format_RGB32);
    const QColor quadrants[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Top rows (y < 150) pick index 0 or 1 and bottom rows 2 or 3, with the right half
            // adding 1. For example, (250, 200) gives 2 + 1, which is yellow.
            const QColor q = quadrants[(y >= 150 ? 2 : 0) + (x >= 200 ? 1 : 0)];
            // Halving the base colour leaves room for a shade of up to 127, so no channel passes
            // 255: 255/2 + 127 = 254. Neighbouring pixels always differ in at least one channel.
            image.setPixel(x, y, qRgb(q.red() / 2 + x % 128, q.green() / 2 + y % 128, q.blue() / 2 + (x + y) % 128));
        }
    }
    return image;
}

// The pixels of `shown` (cut to `frozen`'s size) that differ from `frozen`,
// and the smallest difference among them in the channel that differs most.
struct Changes {
    QRegion where;
    // Starts at 255 so the first differing pixel lowers it; it stays 255 when nothing differs.
    int weakest = 255;
};

Changes changes(const QImage& shown, const QImage& frozen) {
    // Converting to RGB32 lets pixel() values compare like for like with the frozen RGB32 pattern.
    const QImage a = shown.convertToFormat(QImage::Format_RGB32);
    Changes c;
    for (int y = 0; y < frozen.height(); ++y) {
        for (int x = 0; x < frozen.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = frozen.pixel(x, y);
            // A pixel's difference is its largest channel gap; for example, (10, 20, 30) against
            // (12, 15, 30) gives 5.
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            if (d == 0) continue;
            c.where += QRect(x, y, 1, 1);
            c.weakest = std::min(c.weakest, d);
        }
    }
    return c;
}

// The same pixels, however the two regions were put together.
testing::AssertionResult sameArea(const QRegion& shown, const QRegion& expected) {
    // The XOR keeps only pixels covered by exactly one region, so regions built from different
    // rectangles compare by area alone.
    const QRegion off = shown ^ expected;
    if (off.isEmpty()) return testing::AssertionSuccess();
    const QRect r = off.boundingRect();
    return testing::AssertionFailure() << "shown differs from expected within (" << r.x() << "," << r.y() << ") "
                                       << r.width() << "x" << r.height() << ", shown covers "
                                       << shown.boundingRect().width() << "x" << shown.boundingRect().height();
}

struct ToolRun {
    // -1 marks a run that timed out or did not exit normally.
    int code = -1;
    QString out;
    QString err;
};

ToolRun runTool(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    ToolRun r;
    // After 60 seconds without finishing, the run is returned with code -1 and empty output.
    if (!p.waitForFinished(60000)) return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    r.err = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    return r;
}

class ScreenCaptureTest : public testing::Test {
  protected:
    // Built-in client texts give the English prompt the cases compare against.
    common::Translations texts = common::Translations::builtIn(common::Program::Client);
    test::RecordingPrompter prompter;
    // Every window in a test captures from this one picture, standing in for the screen.
    const QImage frozen = testPattern();
};

enum class Act { Left, Right, Escape };
struct Step {
    Act act;
    QPoint at;
    char modeAfter;  // 'C' crosshair, 'S' selecting, '-' finished
};

TEST_F(ScreenCaptureTest, MarkingCutsTheRectangleBetweenTheCornersInEitherOrder) {
    // Corners (30,40) and (230,190) must cut 200x150 pixels. The second corner's column and row
    // are therefore not part of the cut.
    const QImage expected = frozen.copy(QRect(30, 40, 200, 150));
    using enum Act;
    const struct Case {
        const char* name;
        std::vector<Step> steps;
        bool answer;
        bool accepted;
        bool asked;
    } cases[] = {
        {"top-left to bottom-right", {{Left, {30, 40}, 'S'}, {Left, {230, 190}, '-'}}, true, true, true},
        {"bottom-right to top-left", {{Left, {230, 190}, 'S'}, {Left, {30, 40}, '-'}}, true, true, true},
        {"bottom-left to top-right", {{Left, {30, 190}, 'S'}, {Left, {230, 40}, '-'}}, true, true, true},
        {"No to the question cancels", {{Left, {30, 40}, 'S'}, {Left, {230, 190}, '-'}}, false, false, true},
        {"right click drops the corner, a second one cancels",
         {{Left, {30, 40}, 'S'}, {Right, {90, 90}, 'C'}, {Right, {90, 90}, '-'}},
         true,
         false,
         false},
        {"marking again after a right click",
         {{Left, {5, 5}, 'S'}, {Right, {60, 60}, 'C'}, {Left, {230, 40}, 'S'}, {Left, {30, 190}, '-'}},
         true,
         true,
         true},
        {"a line marks nothing and starts again",
         {{Left, {30, 40}, 'S'}, {Left, {30, 190}, 'C'}, {Left, {230, 190}, 'S'}, {Left, {30, 40}, '-'}},
         true,
         true,
         true},
        {"Escape while selecting cancels", {{Left, {30, 40}, 'S'}, {Escape, {}, '-'}}, true, false, false},
        {"Escape at the crosshair cancels", {{Escape, {}, '-'}}, true, false, false},
    };
    // Each case gets a fresh window. The prompter's answer decides the "Send this screen shot?"
    // question, and recorded questions are cleared first.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        prompter.questions.clear();
        prompter.answer = k.answer;
        CaptureWindow w(frozen, texts, prompter);
        EXPECT_TRUE(w.crosshairMode());
        EXPECT_FALSE(w.selectingMode());
        EXPECT_TRUE(w.picture().isNull());
        QSignalSpy finished(&w, &CaptureWindow::finished);
        bool leftOpen = false;
        // The user's clicks, once the window runs.
        QTimer::singleShot(0, &w, [&] {
            // The steps run from a zero-delay timer because run() blocks in its own event loop
            // until the window finishes.
            for (std::size_t i = 0; i < k.steps.size(); ++i) {
                const Step& s = k.steps[i];
                if (s.act == Escape) {
                    QTest::keyClick(&w, Qt::Key_Escape);
                } else {
                    QTest::mouseMove(&w, s.at);
                    QTest::mouseClick(&w, s.act == Left ? Qt::LeftButton : Qt::RightButton, {}, s.at);
                }
                // After each step the mode is reduced to one letter: 'C' for crosshair, 'S' for
                // selecting, '-' for neither.
                const char mode = w.crosshairMode() ? 'C' : w.selectingMode() ? 'S' : '-';
                EXPECT_EQ(mode, s.modeAfter) << "after step " << i;
            }
            // If the steps did not finish the window, closing it stops run() from waiting forever,
            // and leftOpen fails the case.
            if (finished.isEmpty()) {
                leftOpen = true;
                w.close();
            }
        });
        const bool accepted = w.run();
        EXPECT_FALSE(leftOpen);
        EXPECT_EQ(accepted, k.accepted);
        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(finished[0][0].toBool(), k.accepted);
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(prompter.questions, k.asked ? QStringList{"Send this screen shot?"} : QStringList{});
        if (k.asked) {
            // A picture is kept whenever the question was asked, even when the answer was No.
            // accepted alone tells whether it is sent.
            EXPECT_EQ(w.picture().size(), QSize(200, 150));
            EXPECT_EQ(w.picture(), expected);
        } else {
            EXPECT_TRUE(w.picture().isNull());
        }
    }
}

// Any pixel where the grabbed window differs from the frozen pattern is drawn overlay, so the
// overlay's exact area can be checked.
TEST_F(ScreenCaptureTest, CrosshairAndBandAreDrawnVisiblyAndErasedAgain) {
    CaptureWindow w(frozen, texts, prompter);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // What the window shows: its backing store, as last painted.
    const auto shown = [&] {
        // Spinning the event loop lets pending paints reach the backing store before grabbing.
        test::spin(50);
        return changes(w.screen()->grabWindow(w.winId()).toImage(), frozen);
    };
    // The crosshair is a full-height vertical line and a full-width horizontal line, each one
    // pixel wide, through the cursor in the 400x300 window.
    const auto lines = [](QPoint at) { return QRegion(at.x(), 0, 1, 300) + QRegion(0, at.y(), 400, 1); };
    // The band is the one-pixel outline of the rectangle: the rectangle minus its interior shrunk
    // by one on every side.
    const auto band = [](QRect r) { return QRegion(r) - QRegion(r.adjusted(1, 1, -1, -1)); };

    EXPECT_TRUE(shown().where.isEmpty()) << "no crosshair before the mouse moves";
    QTest::mouseMove(&w, {100, 80});
    Changes c = shown();
    EXPECT_TRUE(sameArea(c.where, lines({100, 80})));
    // At least 100 in the strongest channel for every changed pixel means the lines contrast with
    // all four quadrants.
    EXPECT_GE(c.weakest, 100) << "the lines stand out on every colour";
    QTest::mouseMove(&w, {320, 210});
    EXPECT_TRUE(sameArea(shown().where, lines({320, 210})));

    QTest::mouseClick(&w, Qt::LeftButton, {}, {320, 210});
    QTest::mouseMove(&w, {100, 80});
    c = shown();
    // After the first corner, the crosshair gives way to a band whose outline includes both the
    // clicked corner and the mouse position.
    EXPECT_TRUE(sameArea(c.where, band(QRect(QPoint(100, 80), QPoint(320, 210)))));
    EXPECT_GE(c.weakest, 100);
    QTest::mouseMove(&w, {350, 250});
    EXPECT_TRUE(sameArea(shown().where, band(QRect(QPoint(320, 210), QPoint(350, 250)))));

    QTest::mouseClick(&w, Qt::RightButton, {}, {350, 250});
    // A right click drops the corner and erases the band. The crosshair only returns on the next
    // mouse move.
    EXPECT_TRUE(shown().where.isEmpty()) << "the band goes and no crosshair until the mouse moves";
    QTest::mouseMove(&w, {10, 290});
    EXPECT_TRUE(sameArea(shown().where, lines({10, 290})));
}

// ImageMagick's identify must report JPEG, 200x150, sRGB, the requested quality and no
// interlacing. compare then bounds the RMSE against the lossless PNG.
TEST(ScreenCaptureJpegTest, WritesABaselineColourJpegOfTheQualityThatDecodesClose) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage cut = testPattern().copy(QRect(30, 40, 200, 150));
    const QString png = dir.filePath("cut.png");
    ASSERT_TRUE(cut.save(png));
    const struct {
        int quality;
        double maxRmse;  // root mean square error as a share of the range
    } cases[] = {{90, 0.03}, {50, 0.06}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.quality);
        const QString jpg = dir.filePath(QString("cut%1.jpg").arg(k.quality));
        QString error;
        ASSERT_TRUE(writeJpeg(cut, jpg, k.quality, &error)) << error.toStdString();
        const ToolRun id = runTool("identify", {"-format", "%m %w %h %[colorspace] %Q %[interlace]", jpg});
        ASSERT_EQ(id.code, 0) << id.err.toStdString();
        EXPECT_EQ(id.out, QString("JPEG 200 150 sRGB %1 None").arg(k.quality));
        // compare prints "absolute (share)" on standard error; exit 1 only means "not identical".
        const ToolRun cmp = runTool("compare", {"-metric", "RMSE", png, jpg, "null:"});
        // compare exits 1 when the images merely differ; any other nonzero code is an error.
        ASSERT_TRUE(cmp.code == 0 || cmp.code == 1) << cmp.err.toStdString();
        // Takes the normalised figure in parentheses; for example, "1234.5 (0.0188)" yields
        // 0.0188.
        const auto m = QRegularExpression(R"(\(([0-9.eE+-]+)\))").match(cmp.err);
        ASSERT_TRUE(m.hasMatch()) << cmp.err.toStdString();
        EXPECT_LT(m.captured(1).toDouble(), k.maxRmse);
    }
    // Only the PNG and the two JPEGs may remain, so writeJpeg leaves no temporary or hidden files.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({"cut.png", "cut50.jpg", "cut90.jpg"}));
}

// Every failure must return false with a message and create nothing. An existing file at the
// target must keep its old bytes.
TEST(ScreenCaptureJpegTest, AFailedWriteReportsAndLeavesNoFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString earlier = dir.filePath("earlier.jpg");
    {
        QFile f(earlier);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier");
    }
    QImage tooWide(70000, 1, QImage::Format_RGB32);  // beyond JPEG's 65500 pixels
    tooWide.fill(Qt::gray);
    const struct {
        const char* name;
        QImage image;
        QString path;
    } cases[] = {
        {"a missing folder", testPattern(), dir.filePath("missing/shot.jpg")},
        {"too wide for JPEG", tooWide, dir.filePath("wide.jpg")},
        {"too wide, over an earlier file", tooWide, earlier},
        {"no picture", QImage(), dir.filePath("none.jpg")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        QString error;
        EXPECT_FALSE(writeJpeg(k.image, k.path, 90, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    // AllEntries also lists folders, so this checks that the "missing" folder was not created
    // either.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"earlier.jpg"});
    QFile f(earlier);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "earlier");
}

// The name is the id, then year, month, day, hour and minute without padding, then
// "ScreenShot.jpg"; seconds are dropped. For example, 2027-01-02 03:04:59 gives "20271234", and
// midnight gives "00".
TEST(ScreenCaptureNameTest, NumbersWithoutLeadingZeros) {
    const struct {
        const char* id;
        QDateTime at;
        const char* name;
    } cases[] = {
        {"alice", {QDate(2026, 12, 13), QTime(9, 5)}, "alice2026121395ScreenShot.jpg"},
        {"bob", {QDate(2027, 1, 2), QTime(3, 4, 59)}, "bob20271234ScreenShot.jpg"},
        {"carol", {QDate(2026, 10, 20), QTime(10, 30)}, "carol202610201030ScreenShot.jpg"},
        {"dave", {QDate(2026, 11, 15), QTime(0, 0)}, "dave2026111500ScreenShot.jpg"},
    };
    for (const auto& k : cases) EXPECT_EQ(screenShotName(k.id, k.at), k.name);
}

}  // namespace
}  // namespace kiv::client
