/*
 * Converts message colour values to and from QColor and lists the named colours that the send box
 * offers. toQColor reads a value in one of three ways: a system colour through the palette, a
 * value above 0x00FFFFFF as the palette's text colour, and anything else with red in the low byte,
 * green in the next byte and blue above that; toColorValue packs a QColor back the same way.
 */
#include "client/ui/MessageColors.h"

namespace kiv::client {

namespace {

// The palette role drawing system colour `index`, where one fits.
QPalette::ColorRole roleOf(int index) {
    // Any index not listed here falls back to QPalette::Text, as does any index above 30 that the
    // low byte can carry.
    switch (index) {
        case 4:  // menu
        case 5:  // window
        case 30: return QPalette::Base;
        case 1:  // desktop
        case 12:  // application work space
        case 15:  // button face
        case 22: return QPalette::Button;
        case 2:  // active caption
        case 13:
        case 26:
        case 27:
        case 29: return QPalette::Highlight;
        case 9:
        case 14: return QPalette::HighlightedText;
        case 16: return QPalette::Mid;
        case 17: return QPalette::PlaceholderText;
        case 18: return QPalette::ButtonText;
        case 20: return QPalette::Light;
        case 21:
        case 6: return QPalette::Shadow;
        case 23: return QPalette::ToolTipText;
        case 24: return QPalette::ToolTipBase;
        default: return QPalette::Text;
    }
}

}  // namespace

QColor toQColor(common::ColorValue value, const QPalette& palette) {
    // This is tested before the range check, so a system colour is looked up in the palette
    // whatever its high bits are; only the low byte picks the role.
    if (common::isSystemColor(value)) return palette.color(roleOf(static_cast<int>(value & 0xFF)));
    if (value > 0x00FFFFFFu) return palette.color(QPalette::Text);  // clNone, clDefault and the like
    // Example: 0x00336699 gives red 0x99, green 0x66 and blue 0x33.
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

common::ColorValue toColorValue(const QColor& color) {
    // Alpha is dropped and the top byte stays zero, so QColor(0x99, 0x66, 0x33) packs to
    // 0x00336699.
    const QColor c = color.toRgb();
    return static_cast<common::ColorValue>(c.red()) | (static_cast<common::ColorValue>(c.green()) << 8) |
           (static_cast<common::ColorValue>(c.blue()) << 16);
}

const QList<NamedColor>& offeredColors() {
    // The list is built once, on the first call; callers get a reference that lives for the rest
    // of the program, in this order.
    static const QList<NamedColor> colors = {
        {"clBlack", 0x000000},  {"clMaroon", 0x000080},  {"clGreen", 0x008000},     {"clOlive", 0x008080},
        {"clNavy", 0x800000},   {"clPurple", 0x800080},  {"clTeal", 0x808000},      {"clGray", 0x808080},
        {"clSilver", 0xC0C0C0}, {"clRed", 0x0000FF},     {"clLime", 0x00FF00},      {"clYellow", 0x00FFFF},
        {"clBlue", 0xFF0000},   {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00},      {"clWhite", 0xFFFFFF},
        {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6}, {"clCream", 0xF0FBFF}, {"clMedGray", 0xA4A0A0},
    };
    return colors;
}

}  // namespace kiv::client
