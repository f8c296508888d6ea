/*
 * Checks, scales and converts bottom-up BGR24 frames. isValid guards both converters, so neither
 * reads past `bgr`. Scaling picks the nearest pixel without changing row order, and the image
 * conversion flips the rows and swaps blue and red for drawing.
 */
#include "client/media/VideoFrame.h"

#include <QImage>

namespace kiv::media {

bool VideoFrame::isValid() const {
    // Computed in long long, so 65535 × 65535 × 3 cannot overflow int.
    return width > 0 && height > 0 && width <= 0xFFFF && height <= 0xFFFF &&
           static_cast<long long>(bgr.size()) == static_cast<long long>(width) * height * 3;
}

VideoFrame scaledVideoFrame(const VideoFrame& frame, int width, int height) {
    if (!frame.isValid() || width < 1 || height < 1) return {};
    // The returned copy shares the frame's QByteArray data.
    if (frame.width == width && frame.height == height) return frame;
    VideoFrame out{width, height, QByteArray(static_cast<qsizetype>(width) * height * 3, '\0')};
    const auto* src = reinterpret_cast<const uchar*>(frame.bgr.constData());
    auto* dst = reinterpret_cast<uchar*>(out.bgr.data());
    for (int y = 0; y < height; ++y) {
        // Nearest-neighbour mapping in both frames' bottom-up order: scaling 352 to 176 maps x = 5
        // to sx = 10, taking every second pixel.
        const qsizetype sy = static_cast<qsizetype>(y) * frame.height / height;
        for (int x = 0; x < width; ++x) {
            const qsizetype sx = static_cast<qsizetype>(x) * frame.width / width;
            const uchar* s = src + (sy * frame.width + sx) * 3;
            uchar* d = dst + (static_cast<qsizetype>(y) * width + x) * 3;
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    }
    return out;
}

QImage videoFrameImage(const VideoFrame& frame) {
    if (!frame.isValid()) return {};
    QImage image(frame.width, frame.height, QImage::Format_RGB888);
    const int stride = frame.width * 3;
    for (int y = 0; y < frame.height; ++y) {
        // Row y of the image is row height-1-y of the bottom-up frame.
        const auto* src =
            reinterpret_cast<const uchar*>(frame.bgr.constData()) + static_cast<qsizetype>(frame.height - 1 - y) * stride;
        uchar* dst = image.scanLine(y);
        for (int x = 0; x < frame.width; ++x) {
            // The red and blue bytes swap places to turn BGR into RGB.
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    return image;
}

}  // namespace kiv::media
