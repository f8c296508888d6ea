#pragma once

#include <QByteArray>
#include <cmath>
#include <limits>

#include "client/media/VideoFrame.h"

namespace kiv::media::test {

// Peak signal-to-noise ratio in dB of two pictures of the same size over
// all three colour channels; infinity when they are equal, 0 when the
// sizes differ.
inline double psnr(const VideoFrame& a, const VideoFrame& b) {
    if (a.width != b.width || a.height != b.height || a.bgr.size() != b.bgr.size() || a.bgr.isEmpty()) return 0;
    double sum = 0;
    for (qsizetype i = 0; i < a.bgr.size(); ++i) {
        const double d = static_cast<unsigned char>(a.bgr[i]) - static_cast<unsigned char>(b.bgr[i]);
        sum += d * d;
    }
    if (sum == 0) return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.bgr.size())));
}

// The rows of a width by height 24-bit picture in the other order
// (bottom-up to top-down and back).
inline QByteArray flipRows(const QByteArray& bgr, int width, int height) {
    QByteArray out(bgr.size(), '\0');
    const qsizetype stride = static_cast<qsizetype>(width) * 3;
    for (int y = 0; y < height; ++y)
        std::copy_n(bgr.constData() + y * stride, stride, out.data() + (height - 1 - y) * stride);
    return out;
}

}  // namespace kiv::media::test
