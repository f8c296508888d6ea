#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <vector>

namespace kiv::client {

// A microphone's loudness as a row of coloured segments: inside a frame,
// white, segment i (from 0) is drawn while i × 1024 is below the level,
// over x = 8i + 1 .. 8i + 7 (a white column between neighbours), green up
// to segment 18, yellow for 19 to 25, red from 26; the rest up to x = 256
// is white. Levels run from 0 to 32767, so at most 32 segments show.
//
// The picture is drawn into a buffer image of the meter's size and copied
// to the screen. GUI thread only.
class LevelMeter : public QWidget {
    Q_OBJECT
  public:
    // Loudness per segment, and the largest level.
    static constexpr int kStep = 1024;
    static constexpr int kMaxLevel = 32767;
    // The meter's inside ends at this x; the frame is drawn around it.
    static constexpr int kEndX = 256;

    // One drawn segment: columns left .. right - 1, the full inside height.
    struct Segment {
        int left = 0;
        int right = 0;
        QColor color;
        bool operator==(const Segment&) const = default;
    };
    // The segments a level draws, left to right.
    static std::vector<Segment> segmentsFor(int level);

    // Empty (level 0), 258 by 16 pixels: the frame around x = 1 .. 256.
    explicit LevelMeter(QWidget* parent = nullptr);

    // Shows a level (clamped to 0 .. kMaxLevel). Repaints only when the
    // number of segments it draws changed.
    void setLevel(int level);
    int level() const { return m_level; }
    // Level 0: white inside the frame.
    void clear() { setLevel(0); }

    // The meter's picture as it is drawn into the buffer.
    QImage render() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // Draws the current level into the buffer.
    void redraw();

    int m_level = 0;
    QImage m_buffer;  // the last drawn picture, the meter's size
};

}  // namespace kiv::client
