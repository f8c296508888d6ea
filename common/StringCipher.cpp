/*
 * Implements the shared string cipher and the strict Base64 codec it writes its output in. The
 * constructor hashes the pass phrase with MD5 and keeps 8 bytes of the digest as the DES key.
 * encryptBytes pads the text to whole blocks with a trailing count byte, encrypts them with
 * nettle's DES and Base64-encodes the result; decryptBytes reverses each step and checks it.
 * encrypt and decrypt wrap these with code page conversion. Each call builds its own DES context
 * from m_key, so the object stays unchanged after construction.
 */
#include "common/StringCipher.h"

#include <nettle/des.h>
#include <nettle/md5.h>

#include <algorithm>
#include <array>

namespace kiv::common {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// A fresh context for each call lets the cipher methods stay const and needs no shared mutable
// state.
des_ctx makeContext(const std::uint8_t key[8]) {
    des_ctx ctx;
    // des_set_key reports weak keys; the key is fixed and not weak, and the
    // cipher works the same either way.
    (void)nettle_des_set_key(&ctx, key);
    return ctx;
}

}  // namespace

std::string base64Encode(ByteView b) {
    std::string out;
    // Four characters for each started group of three bytes; 5 bytes give (5 + 2) / 3 * 4 = 8.
    out.reserve((b.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= b.size(); i += 3) {
        // The bytes are promoted to int before shifting, so the three of them fill the low 24
        // bits.
        const std::uint32_t v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One leftover byte becomes two characters and "==", two leftover bytes become three
    // characters and "=".
    if (b.size() - i == 1) {
        const std::uint32_t v = b[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (b.size() - i == 2) {
        const std::uint32_t v = (b[i] << 16) | (b[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

Result<Bytes> base64Decode(std::string_view t) {
    if (t.size() % 4 != 0) return Error{"Base64 text length is not a multiple of 4"};
    Bytes out;
    out.reserve(t.size() / 4 * 3);
    for (std::size_t i = 0; i < t.size(); i += 4) {
        const bool last = i + 4 == t.size();
        int pad = 0;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = t[i + k];
            int d;
            // '=' is accepted only in the last two places of the final group. For example, "QQ=="
            // gives pad 2 and v = 0x410000, so only the byte 0x41 is output.
            if (c == '=' && last && k >= 2) {
                d = 0;
                ++pad;
            } else {
                // Once a group has seen padding, any real character after it is rejected.
                if (pad > 0) return Error{"Base64 padding in the middle of the text"};
                d = base64Value(c);
                if (d < 0) return Error{"not a Base64 character in the text"};
            }
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

StringCipher::StringCipher(std::string_view passPhrase) {
    md5_ctx md5;
    nettle_md5_init(&md5);
    nettle_md5_update(&md5, passPhrase.size(), reinterpret_cast<const std::uint8_t*>(passPhrase.data()));
    std::uint8_t digest[MD5_DIGEST_SIZE];
    nettle_md5_digest(&md5, sizeof digest, digest);
    std::copy_n(digest, 8, m_key);
}

std::string StringCipher::encryptBytes(std::string_view text) const {
    // A 16-byte text gives 3 blocks: two full blocks and a final block that holds no text bytes
    // and a count of 0.
    const std::size_t blocks = text.size() / 8 + 1;  // the final block is always there
    std::string plain(text);
    plain.resize(blocks * 8, '\0');
    // For a 13-byte text: 2 blocks, and the final block holds 5 text bytes, two zeros, and 5 in
    // its last byte.
    plain[blocks * 8 - 1] = static_cast<char>(text.size() % 8);
    Bytes cipher(blocks * 8);
    des_ctx ctx = makeContext(m_key);
    nettle_des_encrypt(&ctx, cipher.size(), cipher.data(), reinterpret_cast<const std::uint8_t*>(plain.data()));
    return base64Encode(cipher);
}

Result<std::string> StringCipher::decryptBytes(std::string_view base64) const {
    auto raw = base64Decode(base64);
    if (!raw) return Error{"cipher text is not Base64: " + raw.error()};
    const Bytes& cipher = raw.value();
    // An empty or partial block is refused before DES runs.
    if (cipher.empty() || cipher.size() % 8 != 0)
        return Error{"cipher text of " + std::to_string(cipher.size()) + " bytes is not a whole number of blocks"};
    Bytes plain(cipher.size());
    des_ctx ctx = makeContext(m_key);
    nettle_des_decrypt(&ctx, cipher.size(), plain.data(), cipher.data());
    // The final block's last byte says how many of its bytes are text: 24 cipher bytes with count
    // 5 give 16 + 5 = 21 text bytes.
    const std::uint8_t count = plain.back();
    // encryptBytes only writes counts from 0 to 7, so a larger count cannot have come from it.
    if (count > 7) return Error{"final block's count byte " + std::to_string(count) + " is above 7"};
    return std::string(reinterpret_cast<const char*>(plain.data()), plain.size() - 8 + count);
}

std::string StringCipher::encrypt(std::string_view text, const CodePage& cp) const {
    return encryptBytes(cp.toWire(text));
}

Result<std::string> StringCipher::decrypt(std::string_view base64, const CodePage& cp) const {
    auto r = decryptBytes(base64);
    // An error is passed on unchanged; only successfully decrypted bytes are converted.
    if (!r) return r;
    return cp.fromWire(r.value());
}

}  // namespace kiv::common
