/*
 * Draws a synthetic camera picture. start hands each FrameLoop index to the static draw and passes
 * the result to the handler. draw fills a zeroed bottom-up BGR frame through Canvas, which takes
 * top-left coordinates and ignores pixels outside the picture. It depends only on its arguments,
 * so the same index and size always give the same bytes.
 */
#include "client/media/TestPatternSource.h"

#include <algorithm>
#include <array>
#include <string>

namespace kiv::media {

namespace {

struct Bgr {
    std::uint8_t b, g, r;
};

// White, yellow, cyan, green, magenta, red, blue, black at 75 %.
constexpr std::array<Bgr, 8> kBars{{{191, 191, 191},
                                    {0, 191, 191},
                                    {191, 191, 0},
                                    {0, 191, 0},
                                    {191, 0, 191},
                                    {0, 0, 191},
                                    {191, 0, 0},
                                    {16, 16, 16}}};

// Digits of 3 by 5 dots, one row per 3 bits (top row first).
constexpr std::array<std::array<std::uint8_t, 5>, 10> kDigits{{{7, 5, 5, 5, 7},
                                                              {2, 6, 2, 2, 7},
                                                              {7, 1, 7, 4, 7},
                                                              {7, 1, 7, 1, 7},
                                                              {5, 5, 7, 1, 1},
                                                              {7, 4, 7, 1, 7},
                                                              {7, 4, 7, 5, 7},
                                                              {7, 1, 1, 1, 1},
                                                              {7, 5, 7, 5, 7},
                                                              {7, 5, 7, 1, 7}}};

class Canvas {
  public:
    Canvas(VideoFrame& frame) : m_frame(frame) {}
    // (x, y) counted from the top left.
    void set(int x, int y, Bgr c) {
        // Clipping lets the moving box and the number field lie partly outside the picture.
        if (x < 0 || y < 0 || x >= m_frame.width || y >= m_frame.height) return;
        // Row y from the top is stored row height-1-y: in a 4-row frame, y = 0 is stored row 3.
        auto* p = reinterpret_cast<std::uint8_t*>(m_frame.bgr.data()) +
                  (static_cast<qsizetype>(m_frame.height - 1 - y) * m_frame.width + x) * 3;
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
    }
    void fill(int x0, int y0, int w, int h, Bgr c) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) set(x, y, c);
    }

  private:
    VideoFrame& m_frame;
};

}  // namespace

TestPatternSource::~TestPatternSource() {
    stop();
}

bool TestPatternSource::start(int width, int height, int intervalUs, FrameHandler onFrame) {
    if (m_loop.running() || width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF || !onFrame)
        return false;
    return m_loop.start(intervalUs, [width, height, onFrame = std::move(onFrame)](std::int64_t index) {
        onFrame(draw(width, height, index));
    });
}

void TestPatternSource::stop() {
    m_loop.stop();
}

VideoFrame TestPatternSource::draw(int width, int height, std::int64_t index) {
    VideoFrame frame;
    if (width < 1 || height < 1) return frame;
    frame.width = width;
    frame.height = height;
    frame.bgr = QByteArray(static_cast<qsizetype>(width) * height * 3, '\0');
    Canvas canvas(frame);

    const int barsHeight = height * 2 / 3;
    for (int x = 0; x < width; ++x) {
        // x * 8 / width picks bars 0 to 7 in equal strips: at width 100, x = 12 gives bar 0 and x
        // = 13 gives bar 1.
        const Bgr bar = kBars[static_cast<std::size_t>(x * 8 / width)];
        // The ramp goes from 0 at the left column to 255 at the right; the max keeps a
        // 1-pixel-wide frame from dividing by zero.
        const auto grey = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
        for (int y = 0; y < height; ++y) canvas.set(x, y, y < barsHeight ? bar : Bgr{grey, grey, grey});
    }

    // The box: a sixth of the height, moving along the middle.
    const int side = std::max(2, height / 6);
    const int step = std::max(1, width / 40);
    const int span = width + side;
    // The box moves `step` pixels per frame over width + side positions, starting half off the
    // left edge. At 352 × 288: side 48, step 8, span 400, so index 50 wraps to boxX = -24.
    const int boxX = static_cast<int>((index * step) % span) - side / 2;
    // At height 288: barsHeight 192 and side 48, so boxY = 144 / 2 + 48 = 120.
    const int boxY = (barsHeight - side) / 2 + side;
    canvas.fill(boxX, boxY, side, side, Bgr{255, 255, 255});
    // The inner black square leaves a 2-pixel white rim; when side is 4 or less, the inner size is
    // 0 or negative and nothing is drawn.
    canvas.fill(boxX + 2, boxY + 2, side - 4, side - 4, Bgr{0, 0, 0});

    // The number, in dots of `dot` pixels on a black field.
    const int dot = std::max(1, height / 40);
    // A negative index is drawn as 0.
    const std::string digits = std::to_string(index < 0 ? 0 : index);
    const int margin = dot;
    // Each digit takes 4 dots (3 plus a gap), with a margin of one dot on each side; the field is
    // 7 dots high (5 rows plus one above and below). At height 288, dot = 7 and "123" gives a
    // field of 98 × 49 pixels.
    canvas.fill(0, 0, static_cast<int>(digits.size()) * 4 * dot + 2 * margin, 7 * dot, Bgr{0, 0, 0});
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const auto& glyph = kDigits[static_cast<std::size_t>(digits[i] - '0')];
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (glyph[static_cast<std::size_t>(row)] & (4 >> col))
                    canvas.fill(margin + (static_cast<int>(i) * 4 + col) * dot, dot + row * dot, dot, dot,
                                Bgr{255, 255, 255});
    }
    return frame;
}

}  // namespace kiv::media
