#pragma once

#include <cstddef>

namespace kiv::media {

// Bytes of the largest picture the video path carries: 352 by 288 pixels at
// 3 bytes per pixel. The decoder's picture buffer has this size; a picture
// whose BGR data would not fit is neither sent nor decoded.
inline constexpr int kMaxVideoPictureBytes = 352 * 288 * 3;

// True when a width by height picture at 3 bytes per pixel fits the
// 304128-byte picture buffer (and both sizes are above 0).
constexpr bool fitsVideoBuffer(int width, int height) {
    return width > 0 && height > 0 &&
           static_cast<long long>(width) * height * 3 <= static_cast<long long>(kMaxVideoPictureBytes);
}

}  // namespace kiv::media
