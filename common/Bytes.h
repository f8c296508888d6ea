/*
 * Aliases for byte buffers and views, little-endian readers and writers for 8-, 16- and 32-bit
 * fields at a byte offset, and views that reinterpret between chars and bytes. Readers and writers
 * use the same lowest-byte-first order, so a value written by putI32 reads back unchanged through
 * getI32.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace kiv::common {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using MutableByteView = std::span<std::uint8_t>;

// Little-endian integer access at a byte offset. Callers guarantee that
// offset + width lies inside the buffer.
inline void putU8(MutableByteView b, std::size_t off, std::uint8_t v) { b[off] = v; }
// Lowest byte first: 0x1234 is stored as 0x34 then 0x12.
inline void putU16(MutableByteView b, std::size_t off, std::uint16_t v) {
    b[off] = static_cast<std::uint8_t>(v);
    b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void putI16(MutableByteView b, std::size_t off, std::int16_t v) {
    putU16(b, off, static_cast<std::uint16_t>(v));
}
inline void putI32(MutableByteView b, std::size_t off, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

inline std::uint8_t getU8(ByteView b, std::size_t off) { return b[off]; }
inline std::uint16_t getU16(ByteView b, std::size_t off) {
    return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}
// Reinterprets the unsigned value as two's complement: bytes 0xFF 0xFF give -1.
inline std::int16_t getI16(ByteView b, std::size_t off) { return static_cast<std::int16_t>(getU16(b, off)); }
inline std::int32_t getI32(ByteView b, std::size_t off) {
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(b[off + i]) << (8 * i);
    return static_cast<std::int32_t>(u);
}

// Views the string's characters without copying; the view is valid only while the string lives.
inline ByteView asBytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view asChars(ByteView b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace kiv::common
