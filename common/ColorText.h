#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::common {

// Colours as the message records carry them. A colour value is a 32-bit
// number: $00BBGGRR for a plain colour (red in the lowest byte), $FF0000nn
// for system colour nn, $1FFFFFFF for "clNone" and $20000000 for
// "clDefault".
//
// Text form: the colour's name when it has one ("clRed", "clWindowText"),
// otherwise "$" and eight upper-case hex digits ("$0080FF00").
using ColorValue = std::uint32_t;

inline constexpr std::size_t kColorTextCapacity = 16;  // CText[17] on the wire

// The text of a colour. Names that would not fit the 16 characters of the
// wire field (some long system colour names) are written in the "$" form, so
// that the receiver can always read what was sent.
std::string colorToText(ColorValue value);

// Reads a colour name (letter case ignored) or "$" followed by 1 to 8 hex
// digits. nullopt for anything else.
std::optional<ColorValue> colorFromText(std::string_view text);

// True when `value` is a system colour ($FF0000nn); nn is its index.
inline bool isSystemColor(ColorValue value) { return (value & 0xFFFFFF00u) == 0xFF000000u; }

}  // namespace kiv::common
