#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/Bytes.h"
#include "common/CodePage.h"
#include "common/Result.h"

namespace kiv::common {

// The string cipher both programs share: sign-in passwords and, when the
// server asks for it, message texts travel encrypted with it.
//
// Key: the first 8 bytes of the MD5 digest of the pass phrase. A text's bytes
// are cut into 8-byte blocks; the final block is always present, holds the
// remaining 0 to 7 bytes, zero bytes, and in its last byte the count of text
// bytes it holds. Every block is encrypted with DES in ECB mode and the
// result written as standard Base64.
//
// Immutable after construction; safe to share between threads.
class StringCipher {
public:
    static constexpr std::string_view kPassPhrase = "MORVETHIL246";

    explicit StringCipher(std::string_view passPhrase = kPassPhrase);

    // Bytes to Base64 cipher text.
    std::string encryptBytes(std::string_view bytes) const;
    // Base64 cipher text to bytes. Fails on text that is not Base64, on a
    // length that is not a whole number of blocks, and on a final block whose
    // count byte is above 7.
    Result<std::string> decryptBytes(std::string_view base64) const;

    // Unicode text: converted to the code page, then encrypted.
    std::string encrypt(std::string_view text, const CodePage& cp = CodePage::utf8()) const;
    // Decrypted, then converted from the code page to Unicode.
    Result<std::string> decrypt(std::string_view base64, const CodePage& cp = CodePage::utf8()) const;

private:
    std::uint8_t m_key[8];
};

// Standard Base64 with padding.
std::string base64Encode(ByteView bytes);
// Strict: the standard alphabet, a length that is a multiple of 4, padding
// only at the end. Anything else is an error.
Result<Bytes> base64Decode(std::string_view text);

}  // namespace kiv::common
