// Text fields and code pages: what is written, what is read, where a text
// that does not fit is cut.
#include <gtest/gtest.h>

#include "common/CodePage.h"
#include "common/TextField.h"

using namespace kiv::common;

namespace {

const std::string kNiHao = "\xE4\xBD\xA0\xE5\xA5\xBD";  // 你好, 3 bytes each in UTF-8, 2 in CP936

TEST(TextField, CTextWritesTerminatorAndZeros) {
    struct Case {
        std::string text;
        std::size_t width;
        std::string expected;  // the whole field
    };
    const Case cases[] = {
        {"abc", 6, std::string("abc\0\0\0", 6)},
        {"abcdef", 6, std::string("abcde\0", 6)},          // at most width - 1 bytes
        {kNiHao, 6, "\xE4\xBD\xA0" + std::string(3, '\0')}, // the second character would need 3 more
        {kNiHao, 7, kNiHao + std::string(1, '\0')},
        {"", 3, std::string(3, '\0')},
    };
    for (const Case& c : cases) {
        Bytes field(c.width, 0xEE);
        FieldWriter(field, CodePage::utf8()).cText(0, c.width, c.text);
        EXPECT_EQ(std::string(asChars(field)), c.expected) << c.text;
    }
}

TEST(TextField, ReadersTakeTheFieldAsTheRulesSay) {
    const Bytes noNul = {'a', 'b', 'c'};
    EXPECT_EQ(readCTextRaw(noNul), "abc");  // no NUL: all N bytes
    const Bytes early = {'a', 0, 'c'};
    EXPECT_EQ(readCTextRaw(early), "a");
    const Bytes shortText = {2, 'h', 'i', 'x'};
    EXPECT_EQ(readShortTextRaw(shortText), "hi");
    const Bytes overLong = {200, 'h', 'i', 'x'};
    EXPECT_EQ(readShortTextRaw(overLong), "hix");  // length above N is read as N
    Bytes st(11, 0xEE);
    FieldWriter(st, CodePage::utf8()).shortText(0, 10, "Invisible");
    EXPECT_EQ(std::string(asChars(st)), std::string("\x09Invisible\0", 11));
}

TEST(CodePage, ConvertsAndCutsAtCharacterBoundaries) {
    const auto gbk = CodePage::named("CP936");
    ASSERT_TRUE(gbk.ok()) << gbk.error();
    EXPECT_EQ(gbk->toWire(kNiHao), "\xC4\xE3\xBA\xC3");
    EXPECT_EQ(gbk->fromWire("\xC4\xE3\xBA\xC3"), kNiHao);
    EXPECT_EQ(gbk->toWire(kNiHao, 3), "\xC4\xE3");  // never half a character
    EXPECT_EQ(gbk->toWire("a" + kNiHao, 4), "a\xC4\xE3");
    EXPECT_EQ(gbk->toWire("\xE2\x82\xAC"), "\x80");  // the euro sign exists in CP936
    EXPECT_EQ(gbk->toWire("\xF0\x9F\x98\x80x"), "?x");  // an emoji does not
    EXPECT_EQ(gbk->fromWire("a\xC4"), "a\xEF\xBF\xBD");  // truncated double-byte character
    Bytes field(5, 0xEE);
    FieldWriter(field, gbk.value()).cText(0, 5, kNiHao + "z");
    EXPECT_EQ(std::string(asChars(field)), std::string("\xC4\xE3\xBA\xC3\0", 5));
    EXPECT_EQ(FieldReader(field, gbk.value()).cText(0, 5), kNiHao);

    const CodePage& u = CodePage::utf8();
    EXPECT_EQ(u.toWire("a\xF0\x9F\x98\x80", 4), "a");
    EXPECT_EQ(u.toWire("a\xF0\x9F\x98\x80", 5), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(u.fromWire("ok\xFF"), "ok\xEF\xBF\xBD");  // invalid bytes never pass as text
    EXPECT_EQ(u.toWire("ok\xC3"), "ok?");
    // Bad bytes at the start, between valid runs and at the end.
    EXPECT_EQ(u.fromWire("\xFFok\xC3\xA9x\x80\xE4\xBD\xA0"), "\xEF\xBF\xBDok\xC3\xA9x\xEF\xBF\xBD\xE4\xBD\xA0");
    EXPECT_EQ(u.toWire("a\xFF\xFE" "b\xE4\xBD"), "a??b??");
    EXPECT_FALSE(CodePage::named("NO-SUCH-CODEPAGE").ok());
    EXPECT_TRUE(CodePage::named("utf8")->isUtf8());
}

// Which byte strings read as text and written back come out the same; the
// byte code page passes everything and cuts at the byte limit.
TEST(CodePage, RoundTripsAndExactBytes) {
    const CodePage& u = CodePage::utf8();
    auto gbk = CodePage::named("CP936");
    ASSERT_TRUE(gbk.ok());
    struct Case {
        const char* bytes;
        bool utf8, cp936;
    };
    const Case cases[] = {{"plain ascii", true, true},
                          {"caf\xC3\xA9", true, true},   // valid in both, as different characters
                          {"\xC4\xE3\xBA\xC3", false, true},  // "ni hao" in CP936
                          {"caf\xE9 \x80" "abc", false, false},
                          {"\xFF\xFF", false, false},
                          {"\xED\xA0\x80", false, true}};  // a UTF-16 surrogate written as UTF-8
    for (const Case& c : cases) {
        EXPECT_EQ(u.roundTrips(c.bytes), c.utf8) << c.bytes;
        EXPECT_EQ(gbk->roundTrips(c.bytes), c.cp936) << c.bytes;
    }
    const CodePage& b = CodePage::bytes();
    const std::string odd("a\0\xFF\x80", 4);
    EXPECT_TRUE(b.roundTrips(odd));
    EXPECT_EQ(b.fromWire(odd), odd);
    EXPECT_EQ(b.toWire(odd), odd);
    EXPECT_EQ(b.toWire("\xE4\xBD\xA0", 2), "\xE4\xBD");  // bytes, not characters
}

}  // namespace
