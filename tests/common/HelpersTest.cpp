// GUID text, colour text, the emoticon scanner and the command table.
#include <gtest/gtest.h>

#include <set>

#include "common/ColorText.h"
#include "common/Commands.h"
#include "common/EmoticonScanner.h"
#include "common/Guid.h"
#include "common/Rights.h"
#include "common/Translations.h"

using namespace kiv::common;

namespace {

// Draws 1000 GUIDs and checks that each is the 38-character braced form isGuidText accepts. Index
// 15 is the first digit after the second dash ("{" + 8 hex + "-" + 4 hex + "-"), and it must be
// '4'.
TEST(Guid, NewGuidsHaveRegistryFormAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string g = newGuidText();
        ASSERT_EQ(g.size(), 38u);
        ASSERT_TRUE(isGuidText(g)) << g;
        EXPECT_EQ(g[15], '4');  // version 4: random
        seen.insert(g);
    }
    // A repeated GUID would collapse into one set entry, so any duplicate shows as a size below
    // 1000.
    EXPECT_EQ(seen.size(), 1000u);
    // isGuidText rejects lower-case hex, missing braces, trailing text and a '+' in place of a
    // dash.
    EXPECT_FALSE(isGuidText("{0a1b2c3d-4E5F-6071-8293-A4B5C6D7E8F9}"));  // lower case
    EXPECT_FALSE(isGuidText("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"));
    EXPECT_FALSE(isGuidText("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}x"));
    EXPECT_FALSE(isGuidText("{0A1B2C3D+4E5F-6071-8293-A4B5C6D7E8F9}"));
}

// Each pair is checked both ways: colorToText must produce the text, that text must fit
// kColorTextCapacity, and colorFromText must give back the same value. So named and "$"-hex forms
// both round-trip.
TEST(ColorText, NamesAndHexInBothDirections) {
    const std::pair<ColorValue, const char*> cases[] = {
        {0x000000FF, "clRed"},
        {0x00000000, "clBlack"},
        {0x00F0CAA6, "clSkyBlue"},
        {0x00A4A0A0, "clMedGray"},
        {0x0080FF00, "$0080FF00"},
        {0x00123456, "$00123456"},
        {0xFF000008, "clWindowText"},
        {0xFF00001E, "clMenuBar"},
        {0xFF000019, "$FF000019"},
        {0x1FFFFFFF, "clNone"},
        {0x20000000, "clDefault"},
        {0xFF000010, "clBtnShadow"},
        // Longer than the 16 characters of the wire field: sent as a number.
        {0xFF00001C, "$FF00001C"},
        {0xFF000013, "$FF000013"},
        {0xFF000003, "$FF000003"},
        {0xFF00000B, "clInactiveBorder"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(colorToText(value), text);
        EXPECT_LE(colorToText(value).size(), kColorTextCapacity);
        EXPECT_EQ(colorFromText(text), value);
    }
    // A long name that colorToText avoids is still accepted on input: it gives 0xFF00001C, which
    // is written out as "$FF00001C".
    EXPECT_EQ(colorFromText("clGradientInactiveCaption"), 0xFF00001Cu);
    // Name lookup ignores case.
    EXPECT_EQ(colorFromText("CLRED"), 0x000000FFu);
    // The "$" hex form may be short and lower case: "$ff" is 0xFF.
    EXPECT_EQ(colorFromText("$ff"), 0xFFu);
    // Empty text, a bare "$", nine hex digits, an unknown name and a non-hex digit each give an
    // empty result.
    EXPECT_FALSE(colorFromText(""));
    EXPECT_FALSE(colorFromText("$"));
    EXPECT_FALSE(colorFromText("$123456789"));
    EXPECT_FALSE(colorFromText("red"));
    EXPECT_FALSE(colorFromText("$12G4"));
    // Here the value with high byte 0xFF counts as a system colour, while the same low bits with a
    // zero high byte do not.
    EXPECT_TRUE(isSystemColor(0xFF000005));
    EXPECT_FALSE(isSystemColor(0x00000005));
}

// A picture code is "/p" followed by exactly two digits whose value is at most max. Anything else
// stays in the surrounding Text piece.
TEST(EmoticonScanner, SplitsTextAndPictureCodes) {
    using K = TextPiece::Kind;
    auto T = [](std::string s) { return TextPiece{K::Text, std::move(s), 0}; };
    auto P = [](int c) { return TextPiece{K::Picture, {}, c}; };
    struct Case {
        std::string text;
        int max;
        std::vector<TextPiece> pieces;
    };
    // Example: " /p60 notice" with max 60 gives " ", picture 60 and " notice". With max 59 the
    // code is out of range and the whole string stays one Text piece. Empty input gives no pieces
    // at all, and CRLF stays inside the text.
    const Case cases[] = {
        {"Hi/p12there", 60, {T("Hi"), P(12), T("there")}},
        {"see /p99 now", 60, {T("see /p99 now")}},
        {"a/pb", 60, {T("a/pb")}},
        {" /p60 notice", 60, {T(" "), P(60), T(" notice")}},
        {" /p60 notice", 59, {T(" /p60 notice")}},
        {"/p00/p59", 59, {P(0), P(59)}},
        {"/p/p01", 60, {T("/p"), P(1)}},
        {"/p5", 60, {T("/p5")}},
        {"x/p", 60, {T("x/p")}},
        {"/p-1/p1x", 60, {T("/p-1/p1x")}},
        {"", 60, {}},
        {"line1\r\n/p07", 60, {T("line1\r\n"), P(7)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(scanEmoticons(c.text, c.max), c.pieces);
    }
    // emoticonCode pads to two digits, so 7 becomes "/p07", the form the scanner reads back.
    EXPECT_EQ(emoticonCode(7), "/p07");
    EXPECT_EQ(emoticonCode(59), "/p59");
}

// A record's whole size is the 16-byte header plus info.fixedBodySize, and info.id must equal the
// command it was looked up by.
TEST(Commands, TableMatchesTheRecordSizes) {
    // Whole record sizes with empty tails: header + fixed body.
    const std::pair<Command, int> sizes[] = {
        {Command::Login, 59},    {Command::Alive, 16},     {Command::Status, 48},    {Command::ChgPass, 58},
        {Command::ChgInfo, 596}, {Command::SucLog, 170},   {Command::FailLog, 117},  {Command::KikOut, 272},
        {Command::Chat, 177},    {Command::MultChat, 260}, {Command::FileSend, 469}, {Command::AvInvite, 275},
        {Command::CServer, 85},  {Command::Audio, 59},     {Command::Video, 71},
    };
    for (const auto& [c, size] : sizes) {
        const CommandInfo& info = commandInfo(c);
        EXPECT_EQ(info.id, c);
        EXPECT_EQ(16 + info.fixedBodySize, size) << info.word;
    }
    // Audio is 59 bytes in all, so its fixed body is 43, yet its headerBodyLength is 59. Video's
    // body is 55 but also announces 59. The announced length is therefore its own table field, not
    // fixedBodySize.
    EXPECT_EQ(commandInfo(Command::Video).headerBodyLength, 59);
    EXPECT_EQ(commandInfo(Command::Audio).headerBodyLength, 59);
}

// grants reads the character at the right's position: only '1' grants. Any other character, or a
// string too short to reach that position, grants nothing.
TEST(Rights, APositionGrantsOnlyWhenItHoldsOne) {
    const struct {
        std::string rights;
        Right right;
        bool granted;
    } cases[] = {
        {"10000000", Right::Voice, true},
        {"01000000", Right::Voice, false},
        {"11111111", Right::Broadcast, true},
        {"1111111", Right::Broadcast, false},  // missing: not granted
        {"0000010", Right::Invisible, true},
        {"00000x0", Right::Invisible, false},
        {"", Right::Voice, false},
        {"111111111", Right::EditOwnDetails, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(grants(c.rights, c.right), c.granted) << c.rights << " " << static_cast<int>(c.right);
    // Each right is named in the console's table.
    const Translations texts = Translations::builtIn(Program::Server);
    // Every right in kAllRights must have its text key in the server's built-in translations, so a
    // right added without console text fails here.
    for (const Right r : kAllRights) EXPECT_TRUE(texts.contains(rightTextKey(r).key)) << rightTextKey(r).key;
}

}  // namespace
