#pragma once

#include <cstdint>
#include <optional>
#include <string_view>  // common/Bytes.h needs it first
#include <vector>

#include "common/Bytes.h"

namespace kiv::media {

// What the headers of an MPEG-4 Part 2 frame say, read without decoding:
// the picture size of every video object layer header and the coding type
// of the first picture. Lets the decoder refuse a frame whose layer
// headers give another size than its datagram before the codec library
// sizes anything by them, and lets tests check what the encoder wrote.
// Plain C++ on the common library only; any thread.
struct Mpeg4Headers {
    struct Size {
        int width = 0, height = 0;
        bool operator==(const Size&) const = default;
    };
    enum class VopType { None = -1, Intra = 0, Predicted = 1, Bidirectional = 2, Sprite = 3 };

    // One entry per layer start code (00 00 01 20 to 00 00 01 2F) at any
    // byte position, in stream order; nullopt for a layer header that is cut
    // short or has no rectangular shape (so no size can be read).
    std::vector<std::optional<Size>> layers;
    // The coding type of the first picture start code (00 00 01 B6).
    VopType firstVop = VopType::None;
    // The byte offset of the first start code of any kind, or -1.
    long firstStartCode = -1;

    // Reads the headers of `frame`.
    static Mpeg4Headers scan(common::ByteView frame);
};

}  // namespace kiv::media
