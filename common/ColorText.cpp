/*
 * Converts colour values to and from their text form through one table of names. colorToText()
 * takes the first table name for a value that fits the wire field, else the "$" hex form;
 * colorFromText() reads either form, so text written by one reads back through the other.
 */
#include "common/ColorText.h"

#include <array>
#include <cctype>
#include <cstdio>

namespace kiv::common {
namespace {

struct NamedColor {
    std::string_view name;
    ColorValue value;
};

// Both lookups scan in table order. Names longer than kColorTextCapacity, such as
// "clGradientInactiveCaption" (25 characters), are only ever read, never written.
constexpr std::array<NamedColor, 52> kNames{{
    {"clBlack", 0x00000000},
    {"clMaroon", 0x00000080},
    {"clGreen", 0x00008000},
    {"clOlive", 0x00008080},
    {"clNavy", 0x00800000},
    {"clPurple", 0x00800080},
    {"clTeal", 0x00808000},
    {"clGray", 0x00808080},
    {"clSilver", 0x00C0C0C0},
    {"clRed", 0x000000FF},
    {"clLime", 0x0000FF00},
    {"clYellow", 0x0000FFFF},
    {"clBlue", 0x00FF0000},
    {"clFuchsia", 0x00FF00FF},
    {"clAqua", 0x00FFFF00},
    {"clWhite", 0x00FFFFFF},
    {"clMoneyGreen", 0x00C0DCC0},
    {"clSkyBlue", 0x00F0CAA6},
    {"clCream", 0x00F0FBFF},
    {"clMedGray", 0x00A4A0A0},
    {"clScrollBar", 0xFF000000},
    {"clBackground", 0xFF000001},
    {"clActiveCaption", 0xFF000002},
    {"clInactiveCaption", 0xFF000003},
    {"clMenu", 0xFF000004},
    {"clWindow", 0xFF000005},
    {"clWindowFrame", 0xFF000006},
    {"clMenuText", 0xFF000007},
    {"clWindowText", 0xFF000008},
    {"clCaptionText", 0xFF000009},
    {"clActiveBorder", 0xFF00000A},
    {"clInactiveBorder", 0xFF00000B},
    {"clAppWorkSpace", 0xFF00000C},
    {"clHighlight", 0xFF00000D},
    {"clHighlightText", 0xFF00000E},
    {"clBtnFace", 0xFF00000F},
    {"clBtnShadow", 0xFF000010},
    {"clGrayText", 0xFF000011},
    {"clBtnText", 0xFF000012},
    {"clInactiveCaptionText", 0xFF000013},
    {"clBtnHighlight", 0xFF000014},
    {"cl3DDkShadow", 0xFF000015},
    {"cl3DLight", 0xFF000016},
    {"clInfoText", 0xFF000017},
    {"clInfoBk", 0xFF000018},
    {"clHotLight", 0xFF00001A},
    {"clGradientActiveCaption", 0xFF00001B},
    {"clGradientInactiveCaption", 0xFF00001C},
    {"clMenuHighlight", 0xFF00001D},
    {"clMenuBar", 0xFF00001E},
    {"clNone", 0x1FFFFFFF},
    {"clDefault", 0x20000000},
}};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The unsigned char cast keeps std::tolower defined for bytes above 127; folding is byte
        // by byte.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

std::string colorToText(ColorValue value) {
    for (const NamedColor& n : kNames) {
        if (n.value == value && n.name.size() <= kColorTextCapacity) return std::string(n.name);
    }
    // '$', eight digits and the terminator fill the 10 bytes exactly.
    char buf[10];
    std::snprintf(buf, sizeof buf, "$%08X", value);
    return buf;
}

std::optional<ColorValue> colorFromText(std::string_view text) {
    // Text that starts with '$' never falls back to the name search.
    if (!text.empty() && text[0] == '$') {
        const std::string_view hex = text.substr(1);
        // At most 8 digits keep v within 32 bits, and "$" alone is rejected. Example: "$ff" gives
        // 255.
        if (hex.empty() || hex.size() > 8) return std::nullopt;
        ColorValue v = 0;
        for (char c : hex) {
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else return std::nullopt;
            v = (v << 4) | static_cast<ColorValue>(d);
        }
        return v;
    }
    for (const NamedColor& n : kNames) {
        // Example: "CLRED" matches "clRed".
        if (equalsIgnoringCase(n.name, text)) return n.value;
    }
    return std::nullopt;
}

}  // namespace kiv::common
