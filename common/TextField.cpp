/*
 * Reads and writes the two fixed-size text formats, NUL-terminated and length-prefixed, as raw
 * bytes. FieldWriter and FieldReader add code page conversion at offsets in the record body. The
 * writers ask toWire for no more than the field's text capacity, so any cut happens in the code
 * page before the raw copy.
 */
#include "common/TextField.h"

#include <algorithm>

namespace kiv::common {

std::string readCTextRaw(ByteView field) {
    const auto nul = std::find(field.begin(), field.end(), std::uint8_t{0});
    // When there is no NUL, find returns end, so all N bytes are the text.
    return std::string(asChars(field.first(static_cast<std::size_t>(nul - field.begin()))));
}

void writeCTextRaw(MutableByteView field, std::string_view bytes) {
    if (field.empty()) return;
    // One byte is always left for the NUL; the fill also zeroes every byte after the text.
    const std::size_t n = std::min(bytes.size(), field.size() - 1);
    std::fill(field.begin(), field.end(), std::uint8_t{0});
    std::copy_n(bytes.begin(), n, field.begin());
}

std::string readShortTextRaw(ByteView field) {
    if (field.empty()) return {};
    // The length byte is clamped to the field: a 30 in an 11-byte field reads 10 characters.
    const std::size_t n = std::min<std::size_t>(field[0], field.size() - 1);
    return std::string(asChars(field.subspan(1, n)));
}

void writeShortTextRaw(MutableByteView field, std::string_view bytes) {
    if (field.empty()) return;
    // The length lives in one byte, so at most 255 characters can be stored.
    const std::size_t n = std::min({bytes.size(), field.size() - 1, std::size_t{255}});
    std::fill(field.begin(), field.end(), std::uint8_t{0});
    field[0] = static_cast<std::uint8_t>(n);
    std::copy_n(bytes.begin(), n, field.begin() + 1);
}

void FieldWriter::cText(std::size_t off, std::size_t width, std::string_view text) {
    // Asking for at most width - 1 bytes lets the code page cut at a character boundary before
    // writeCTextRaw would cut bytes blindly.
    writeCTextRaw(m_b.subspan(off, width), m_cp.toWire(text, width - 1));
}

void FieldWriter::shortText(std::size_t off, std::size_t capacity, std::string_view text) {
    // A ShortText[N] field spans capacity + 1 bytes, including its length byte.
    writeShortTextRaw(m_b.subspan(off, capacity + 1), m_cp.toWire(text, capacity));
}

void FieldWriter::rawCText(std::size_t off, std::size_t width, std::string_view bytes) {
    writeCTextRaw(m_b.subspan(off, width), bytes);
}

void FieldWriter::bytes(std::size_t off, ByteView v) { std::copy(v.begin(), v.end(), m_b.begin() + off); }

std::string FieldReader::cText(std::size_t off, std::size_t width) const {
    return m_cp.fromWire(readCTextRaw(m_b.subspan(off, width)));
}

std::string FieldReader::shortText(std::size_t off, std::size_t capacity) const {
    return m_cp.fromWire(readShortTextRaw(m_b.subspan(off, capacity + 1)));
}

std::string FieldReader::rawCText(std::size_t off, std::size_t width) const {
    return readCTextRaw(m_b.subspan(off, width));
}

}  // namespace kiv::common
