/*
 * Scans a coded MPEG-4 Part 2 frame byte by byte for 00 00 01 start codes without decoding it. For
 * each video object layer start code, a BitReader walks the header fields up to the rectangular
 * width and height. For the first picture start code, the top two bits of the next byte give the
 * coding type. layerSize takes its BitReader by value, so each header is read from its own start.
 * A read past the end yields zeros and sets `overrun`, which layerSize checks only once, after the
 * last field.
 */
#include "client/media/Mpeg4Headers.h"

namespace kiv::media {

namespace {

constexpr std::uint8_t kVopStartCode = 0xB6;
constexpr int kShapeRectangular = 0;
constexpr int kShapeGrayscale = 3;
constexpr int kAspectExtended = 15;

// Reads bits most significant first; reading past the end sets `overrun`.
class BitReader {
  public:
    explicit BitReader(common::ByteView bytes) : m_bytes(bytes) {}
    std::uint32_t read(int bits) {
        std::uint32_t v = 0;
        for (int i = 0; i < bits; ++i) {
            // Once the end is reached, the flag stays set and every later read returns 0 at once,
            // so a cut-short header is still walked to its end on zeros.
            if (m_pos >= m_bytes.size() * 8) {
                overrun = true;
                return 0;
            }
            // Bit m_pos lives in byte m_pos / 8, counted from that byte's top bit; bit 10, for
            // example, is byte 1 shifted right by 7 - 2 = 5.
            v = (v << 1) | ((m_bytes[m_pos / 8] >> (7 - m_pos % 8)) & 1u);
            ++m_pos;
        }
        return v;
    }
    bool overrun = false;

  private:
    common::ByteView m_bytes;
    std::size_t m_pos = 0;
};

// The size in a video object layer header; `bits` starts after the start
// code. Field by field as the layer header is laid out.
std::optional<Mpeg4Headers::Size> layerSize(BitReader bits) {
    bits.read(1);  // random_accessible_vol
    bits.read(8);  // video_object_type_indication
    int verid = 1;
    if (bits.read(1)) {  // is_object_layer_identifier
        verid = static_cast<int>(bits.read(4));
        bits.read(3);  // priority
    }
    if (bits.read(4) == kAspectExtended) bits.read(16);  // par_width, par_height
    if (bits.read(1)) {                                   // vol_control_parameters
        bits.read(2);                                     // chroma_format
        bits.read(1);                                     // low_delay
        // Skips 79 bits in one read; the value read is discarded.
        if (bits.read(1)) bits.read(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);  // vbv parameters
    }
    const int shape = static_cast<int>(bits.read(2));
    // The shape extension field exists only for grayscale shape in a layer whose version is above
    // 1.
    if (shape == kShapeGrayscale && verid != 1) bits.read(4);
    bits.read(1);  // marker
    const std::uint32_t resolution = bits.read(16);
    bits.read(1);  // marker
    if (bits.read(1)) {  // fixed_vop_rate
        int increment = 1;
        while (increment < 16 && (1u << increment) < resolution) ++increment;
        bits.read(increment);
    }
    // Non-rectangular layers carry no width and height at this point, so no size can be read.
    if (shape != kShapeRectangular) return std::nullopt;
    bits.read(1);
    const auto width = static_cast<int>(bits.read(13));
    bits.read(1);
    const auto height = static_cast<int>(bits.read(13));
    // Checked here rather than after each read, because any read past the end returned 0 and the
    // sizes would be meaningless.
    if (bits.overrun) return std::nullopt;
    return Mpeg4Headers::Size{width, height};
}

}  // namespace

Mpeg4Headers Mpeg4Headers::scan(common::ByteView frame) {
    Mpeg4Headers h;
    // `i + 3 < size` keeps the code byte after 00 00 01 inside the frame.
    for (std::size_t i = 0; i + 3 < frame.size(); ++i) {
        if (frame[i] != 0 || frame[i + 1] != 0 || frame[i + 2] != 1) continue;
        if (h.firstStartCode < 0) h.firstStartCode = static_cast<long>(i);
        const std::uint8_t code = frame[i + 3];
        const common::ByteView rest = frame.subspan(i + 4);
        // Each layer start code adds one entry, nullopt included, so `layers` keeps one slot per
        // header in stream order.
        if (code >= 0x20 && code <= 0x2F) {
            h.layers.push_back(layerSize(BitReader(rest)));
        } else if (code == kVopStartCode && h.firstVop == VopType::None && !rest.empty()) {
            // The two top bits are vop_coding_type 0 to 3, the same numbers as the VopType values;
            // later picture start codes are ignored.
            h.firstVop = static_cast<VopType>(rest[0] >> 6);
        }
    }
    return h;
}

}  // namespace kiv::media
