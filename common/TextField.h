#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/Bytes.h"
#include "common/CodePage.h"

namespace kiv::common {

// Fixed-capacity text fields inside records.
//
// CText[N] occupies N bytes: a NUL-terminated text of at most N - 1 bytes.
// A reader takes the bytes before the first NUL, or all N bytes when there
// is none.
//
// ShortText[N] occupies N + 1 bytes: byte 0 holds the length L (0 to N),
// bytes 1 to L the characters. A length byte above N is read as N.
//
// Writers convert to the code page, cut a text that does not fit at a
// character boundary, and set every unused byte of the field to zero.

// Raw forms: the bytes are taken and given as they are, without conversion.
std::string readCTextRaw(ByteView field);
void writeCTextRaw(MutableByteView field, std::string_view bytes);
std::string readShortTextRaw(ByteView field);
void writeShortTextRaw(MutableByteView field, std::string_view bytes);

// Writes and reads the fields of one record body at fixed offsets, converting
// texts with the given code page. The views must cover every field accessed.
class FieldWriter {
public:
    FieldWriter(MutableByteView body, const CodePage& cp) : m_b(body), m_cp(cp) {}

    void cText(std::size_t off, std::size_t width, std::string_view text);
    void shortText(std::size_t off, std::size_t capacity, std::string_view text);  // N of ShortText[N]
    void rawCText(std::size_t off, std::size_t width, std::string_view bytes);
    void u8(std::size_t off, std::uint8_t v) { putU8(m_b, off, v); }
    void u16(std::size_t off, std::uint16_t v) { putU16(m_b, off, v); }
    void i16(std::size_t off, std::int16_t v) { putI16(m_b, off, v); }
    void i32(std::size_t off, std::int32_t v) { putI32(m_b, off, v); }
    void bytes(std::size_t off, ByteView v);

private:
    MutableByteView m_b;
    const CodePage& m_cp;
};

class FieldReader {
public:
    FieldReader(ByteView body, const CodePage& cp) : m_b(body), m_cp(cp) {}

    std::string cText(std::size_t off, std::size_t width) const;
    std::string shortText(std::size_t off, std::size_t capacity) const;  // N of ShortText[N]
    std::string rawCText(std::size_t off, std::size_t width) const;
    std::uint8_t u8(std::size_t off) const { return getU8(m_b, off); }
    std::uint16_t u16(std::size_t off) const { return getU16(m_b, off); }
    std::int16_t i16(std::size_t off) const { return getI16(m_b, off); }
    std::int32_t i32(std::size_t off) const { return getI32(m_b, off); }
    // The n bytes at `off`, as they are; the view points into the body.
    ByteView bytes(std::size_t off, std::size_t n) const { return m_b.subspan(off, n); }

private:
    ByteView m_b;
    const CodePage& m_cp;
};

}  // namespace kiv::common
