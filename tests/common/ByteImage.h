#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Builds the byte image a record must have: zeros, with given bytes at given
// offsets. Tests compare encoder output against it byte for byte.
class ByteImage {
public:
    explicit ByteImage(std::size_t size) : m_bytes(size, 0) {}

    ByteImage& at(std::size_t off, std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) m_bytes.at(off + i) = static_cast<std::uint8_t>(bytes[i]);
        return *this;
    }
    ByteImage& u8(std::size_t off, std::uint8_t v) {
        m_bytes.at(off) = v;
        return *this;
    }
    ByteImage& u16(std::size_t off, std::uint16_t v) {
        m_bytes.at(off) = static_cast<std::uint8_t>(v);
        m_bytes.at(off + 1) = static_cast<std::uint8_t>(v >> 8);
        return *this;
    }
    ByteImage& i32(std::size_t off, std::int32_t v) {
        for (int i = 0; i < 4; ++i) m_bytes.at(off + i) = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i));
        return *this;
    }
    // The 16-byte header: ShortText[11] word and int32 BodyLength.
    ByteImage& header(std::string_view word, std::int32_t bodyLength) {
        u8(0, static_cast<std::uint8_t>(word.size()));
        at(1, word);
        return i32(12, bodyLength);
    }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

inline std::string hexDump(const std::vector<std::uint8_t>& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i % 32 == 0) s += "\n" + std::to_string(i) + ":";
        s += ' ';
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}
