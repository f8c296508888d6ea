#pragma once

#include <memory>
#include <optional>
#include <string_view>  // common/Bytes.h needs it first
#include <vector>

#include "client/media/VideoFrame.h"
#include "common/Bytes.h"

namespace kiv::media {

class XvidCodec;

// Decodes MPEG-4 Part 2 frames with the XviD library into bottom-up BGR24
// pictures of the size their datagrams announce, in low-delay mode with
// deblocking, into a 304128-byte picture buffer allocated once.
//
// The frame comes from the network, so the size it codes is not trusted:
// a frame is refused when one of its layer headers gives another size than
// the one announced, and the library writes a picture into the buffer only
// while the size it decodes at (which it reports for every layer header it
// reads) is the announced one; otherwise it decodes into nothing.
//
// Owns its instance and buffer. One thread at a time (the GUI thread); the
// codec must be ready.
class XvidDecoder {
  public:
    // Uses `codec`, which must be ready, and makes the instance.
    explicit XvidDecoder(std::shared_ptr<const XvidCodec> codec);
    // Destroys the instance.
    ~XvidDecoder();
    XvidDecoder(const XvidDecoder&) = delete;
    XvidDecoder& operator=(const XvidDecoder&) = delete;

    // True while the instance exists.
    bool isOpen() const { return m_handle != nullptr; }

    // Decodes one whole frame of a width by height picture. The picture, or
    // nullopt when the frame is empty, the size does not fit the buffer,
    // the frame's layer headers give another size, the library fails, or
    // no picture of that size came out.
    std::optional<VideoFrame> decode(common::ByteView frame, int width, int height);

  private:
    bool create();
    void destroy();

    std::shared_ptr<const XvidCodec> m_codec;
    void* m_handle = nullptr;
    // The size the instance decodes at, as the library last reported it
    // (0 by 0 for a fresh instance).
    int m_width = 0, m_height = 0;
    // The frame with zero bytes after it: the library's bit reader fetches
    // whole words and may look a little past the end.
    std::vector<std::uint8_t> m_input;
    std::vector<std::uint8_t> m_output;
};

}  // namespace kiv::media
