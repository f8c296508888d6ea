/*
 * Checks StringCipher against fixed Base64 vectors, its round trip at every length up to 33 bytes
 * and through a code page, its refusal of malformed or badly padded cipher text, and the
 * strictness of the Base64 helpers it uses.
 */
#include <gtest/gtest.h>

#include "common/StringCipher.h"

using namespace kiv::common;

namespace {

// A default-constructed cipher must reproduce these exact texts, so any change to key, padding or
// encoding fails here; each vector is also decrypted back.
TEST(StringCipher, KnownVectors) {
    const StringCipher c;
    const std::pair<const char*, const char*> vectors[] = {
        {"", "QcrUh3ALq4U="},
        {"abc", "M8qm6CaYzKs="},
        {"secret7", "RRzL85m3X5c="},
        {"12345678", "piVOJR7VFYFBytSHcAurhQ=="},
    };
    for (const auto& [plain, cipher] : vectors) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(c.encrypt(plain), cipher);
        const auto back = c.decrypt(cipher);
        // ASSERT ends the case before value() is read from a failed result.
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(back.value(), plain);
    }
}

TEST(StringCipher, RoundTripsTextsOfEveryBlockLayout) {
    const StringCipher c;
    // Lengths 0 to 33 cover every remainder modulo 8 across one to five blocks.
    for (std::size_t n = 0; n <= 33; ++n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
        const std::string enc = c.encrypt(s);
        // The cipher text is n/8+1 blocks of 8 bytes, then Base64: n=7 gives 8 bytes, 8/3*4=8 plus
        // 4 for the remainder 2, so 12; n=8 gains a whole extra block, 16 bytes and 24 characters.
        EXPECT_EQ(enc.size(), (n / 8 + 1) * 8 / 3 * 4 + ((n / 8 + 1) * 8 % 3 ? 4 : 0));
        EXPECT_EQ(c.decrypt(enc).value(), s);
    }
    // Passwords of up to 7 characters give 12 characters and fit the 20 of "login".
    EXPECT_EQ(c.encrypt("1234567").size(), 12u);
    // Texts go through the code page: Chinese text in CP936 round-trips.
    const auto gbk = CodePage::named("CP936");
    ASSERT_TRUE(gbk.ok());
    const std::string chinese = "\xE4\xBD\xA0\xE5\xA5\xBD /p01";  // "你好 /p01"
    // decryptBytes gives the raw decrypted bytes, which must be the CP936 encoding, while decrypt
    // with the same code page turns them back into the UTF-8 input.
    EXPECT_EQ(c.decryptBytes(c.encrypt(chinese, gbk.value())).value(), gbk.value().toWire(chinese));
    EXPECT_EQ(c.decrypt(c.encrypt(chinese, gbk.value()), gbk.value()).value(), chinese);
}

TEST(StringCipher, BadCipherTextIsAnErrorNotGarbage) {
    const StringCipher c;
    // The first block of "xxxxxxxx" alone: its last byte decrypts to 'x', a
    // count above 7.
    Bytes twoBlocks = base64Decode(c.encryptBytes("xxxxxxxx")).value();
    // Keeping only the first 8-byte block leaves valid Base64 and a whole block, so only the count
    // check can reject it.
    twoBlocks.resize(8);
    const std::string badCount = base64Encode(twoBlocks);
    const std::pair<std::string, const char*> cases[] = {
        {"", "whole number of blocks"},             // no final block
        {"QcrUh3ALq4U", "not Base64"},              // not a multiple of 4
        {"QcrUh3ALq4U*", "not Base64"},             // not a Base64 character
        {"Qc=Uh3ALq4U=", "not Base64"},             // padding in the middle
        {"QcrUh3AL", "whole number of blocks"},     // 6 bytes
        {badCount, "above 7"},
    };
    for (const auto& [text, why] : cases) {
        SCOPED_TRACE(text);
        const auto r = c.decrypt(text);
        ASSERT_FALSE(r.ok());
        // Each failure is told apart by a phrase in its error text, not just by ok() being false.
        EXPECT_NE(r.error().find(why), std::string::npos) << r.error();
    }
}

TEST(StringCipher, Base64IsStandardAndStrict) {
    const std::string s = "any carnal pleas";
    for (std::size_t n = 0; n <= s.size(); ++n) {
        const std::string enc = base64Encode(asBytes(std::string_view(s).substr(0, n)));
        const auto dec = base64Decode(enc);
        ASSERT_TRUE(dec.ok());
        EXPECT_EQ(std::string(asChars(dec.value())), s.substr(0, n));
    }
    EXPECT_EQ(base64Encode(asBytes("any carnal pleas")), "YW55IGNhcm5hbCBwbGVhcw==");
    // A space, padding before the end and '-' from outside the standard alphabet are each refused
    // rather than skipped.
    EXPECT_FALSE(base64Decode("YW55 IGNh").ok());
    EXPECT_FALSE(base64Decode("YW5=IGNh").ok());
    EXPECT_FALSE(base64Decode("YW55-GNh").ok());
}

}  // namespace
