#pragma once

#include <QByteArray>

class QImage;

namespace kiv::media {

// Bytes of the largest picture the video path carries: 352 by 288 pixels at
// 3 bytes per pixel. Both the encoder's and the decoder's output buffers
// have this size; a picture whose BGR data would not fit is neither sent
// nor decoded.
inline constexpr int kMaxVideoPictureBytes = 352 * 288 * 3;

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

// True when a width by height picture at 3 bytes per pixel fits the
// 304128-byte picture buffers (and both sizes are above 0).
bool fitsVideoBuffer(int width, int height);

// The frame as a top-down RGB888 image for drawing (a deep copy); a null
// image when the frame is not valid. Any thread.
QImage videoFrameImage(const VideoFrame& frame);

}  // namespace kiv::media
