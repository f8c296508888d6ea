#pragma once

#include <QByteArray>

#include "client/media/VideoLimits.h"

class QImage;

namespace kiv::media {

// One uncompressed picture: 24-bit BGR, rows bottom-up (the first row in
// `bgr` is the bottom of the picture), stride width * 3 with no padding, as
// an uncompressed 24-bit capture delivers it. `bgr` holds width * height * 3
// bytes for a valid frame. A value type; QByteArray shares the data, so a
// copy is cheap and may cross threads.
struct VideoFrame {
    int width = 0, height = 0;
    QByteArray bgr;

    // True when both sizes are above 0 and `bgr` holds exactly
    // width * height * 3 bytes.
    bool isValid() const;
};

// The frame scaled to width by height by picking the nearest pixel (a copy
// of the frame when the size is already right); an invalid frame when
// `frame` is not valid or a size is below 1. Any thread.
VideoFrame scaledVideoFrame(const VideoFrame& frame, int width, int height);

// The frame as a top-down RGB888 image for drawing (a deep copy); a null
// image when the frame is not valid. Any thread.
QImage videoFrameImage(const VideoFrame& frame);

}  // namespace kiv::media
