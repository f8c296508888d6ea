#pragma once

#include <cstdint>
#include <memory>
#include <string_view>  // common/Bytes.h needs it first
#include <vector>

#include "client/media/VideoFrame.h"
#include "common/Bytes.h"

namespace kiv::media {

class XvidCodec;

// Codes pictures into MPEG-4 Part 2 key frames with the XviD library. Every
// picture is coded by a fresh encoder instance (the old one destroyed, a
// new one made for the picture's size) as an intra picture, so that each
// coded frame starts with its own stream headers and decodes alone: a lost
// frame never spoils the next one.
//
// Owns its instance and its output buffer. One thread at a time (the
// capture thread); the codec must be ready.
class XvidEncoder {
  public:
    // The capture compression codes it takes: 0 (uncompressed bottom-up
    // BGR24) and the four-character codes below.
    static constexpr std::uint32_t kUncompressed = 0;
    static constexpr std::uint32_t fourCc(char a, char b, char c, char d) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8 |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16 |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24;
    }

    // How the library reads a picture of a capture compression.
    struct InputFormat {
        int colorSpace = 0;  // 0: none the library takes
        int stride = 0;      // bytes per row of plane 0
        bool operator==(const InputFormat&) const = default;
    };
    // Uncompressed: BGR with vertical flip, stride 3 × width; "I420" or
    // "i420": planar 4:2:0, stride width; "YUY2" or "yuy2": packed 4:2:2,
    // stride 2 × width; anything else: {0, 0}.
    static InputFormat inputFormat(std::uint32_t compression, int width);

    // Bytes of the output buffer, allocated once. Larger than any picture
    // that is coded (at most 352 by 288 at 3 bytes a pixel), with room for
    // the worst an intra picture of noise can cost.
    static constexpr std::size_t kOutputBytes = 2 * static_cast<std::size_t>(kMaxVideoPictureBytes);

    // Uses `codec`, which must be ready.
    explicit XvidEncoder(std::shared_ptr<const XvidCodec> codec);
    // Destroys the instance.
    ~XvidEncoder();
    XvidEncoder(const XvidEncoder&) = delete;
    XvidEncoder& operator=(const XvidEncoder&) = delete;

    // Codes `frame` (uncompressed). The coded bytes, valid until the next
    // call; empty when the frame is not valid, does not fit 352 by 288 at
    // 3 bytes a pixel, the instance cannot be made (the frame is skipped:
    // nothing is ever coded with a destroyed instance) or the library
    // codes nothing.
    common::ByteView encode(const VideoFrame& frame);
    // The same for a picture of any capture compression; `size` must cover
    // the picture (3, 1.5 or 2 bytes a pixel).
    common::ByteView encode(const std::uint8_t* picture, std::size_t size, int width, int height,
                            std::uint32_t compression);

  private:
    bool recreate(int width, int height);
    void destroy();

    std::shared_ptr<const XvidCodec> m_codec;
    void* m_handle = nullptr;
    std::vector<std::uint8_t> m_output;
};

}  // namespace kiv::media
