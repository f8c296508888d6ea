/*
 * Turns a loudness level into coloured segments and keeps a buffered picture of them. setLevel
 * clamps the level and redraws the buffer only when the number of segments changes. paintEvent
 * only copies the buffer to the screen, and a resize redraws it at the new size.
 */
#include "client/ui/LevelMeter.h"

#include <QPainter>
#include <algorithm>

namespace kiv::client {

namespace {

constexpr int kSegmentWidth = 8;
constexpr int kLastGreen = 18;
constexpr int kLastYellow = 25;

int clampLevel(int level) {
    return std::clamp(level, 0, LevelMeter::kMaxLevel);
}

// How many segments a level draws: those with i × 1024 below it.
int segmentCount(int level) {
    // Rounds up: level 1024 gives 1 segment, 1025 gives 2, 32767 gives 32, and 0 gives none.
    return (clampLevel(level) + LevelMeter::kStep - 1) / LevelMeter::kStep;
}

}  // namespace

std::vector<LevelMeter::Segment> LevelMeter::segmentsFor(int level) {
    std::vector<Segment> out;
    const int count = segmentCount(level);
    for (int i = 0; i < count; ++i) {
        const QColor color = i <= kLastGreen    ? QColor(0, 128, 0)
                             : i <= kLastYellow ? QColor(255, 255, 0)
                                                : QColor(255, 0, 0);
        // right is exclusive, so segment i fills columns 8i+1 through 8i+7. For example, i = 2
        // spans 17..23, and column 24 stays white before segment 3 starts at 25.
        out.push_back({kSegmentWidth * i + 1, kSegmentWidth * i + kSegmentWidth, color});
    }
    return out;
}

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent) {
    setFixedSize(kEndX + 2, 16);
    setAttribute(Qt::WA_OpaquePaintEvent);
    redraw();
}

void LevelMeter::setLevel(int level) {
    level = clampLevel(level);
    // Comparing counts rather than levels skips redraws for changes within one segment. For
    // example, 100 and 900 both draw one segment.
    const bool changed = segmentCount(level) != segmentCount(m_level);
    m_level = level;
    if (!changed) return;
    redraw();
    update();
}

QImage LevelMeter::render() const {
    QImage picture(size(), QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter p(&picture);
    p.setPen(QColor(128, 128, 128));
    p.drawRect(picture.rect().adjusted(0, 0, -1, -1));
    // Inside the frame: rows 1 .. height - 2; what no segment covers stays white.
    for (const Segment& s : segmentsFor(m_level))
        p.fillRect(QRect(QPoint(s.left, 1), QPoint(s.right - 1, picture.height() - 2)), s.color);
    return picture;
}

void LevelMeter::redraw() {
    m_buffer = render();
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, m_buffer);
}

void LevelMeter::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    redraw();
}

}  // namespace kiv::client
