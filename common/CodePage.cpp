/*
 * Converts text between UTF-8 and a wire code page and validates UTF-8. utf8SequenceLength()
 * underlies the prefix cutting, the sanitizing and the character-by-character conversion. The
 * Iconv wrapper owns one iconv descriptor and is opened fresh in each toWire() and fromWire() call
 * for an iconv code page. A CodePage's mode picks one of three paths: raw bytes, direct UTF-8
 * handling, or iconv by name.
 */
#include "common/CodePage.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace kiv::common {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when malformed.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    unsigned int cp;
    if (c < 0x80) return 1;
    // Example: lead byte 0xC0 with continuation 0x80 gives len 2 and cp 0, which the overlong
    // check below rejects.
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Reject overlong forms, surrogates and values beyond U+10FFFF.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return 0;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// One iconv descriptor for one conversion; closed on destruction.
class Iconv {
public:
    // iconv_open reports failure as (iconv_t)-1, which ok() tests; the destructor closes only a
    // descriptor that opened.
    Iconv(const std::string& to, const std::string& from) : m_cd(iconv_open(to.c_str(), from.c_str())) {}
    ~Iconv() {
        if (ok()) iconv_close(m_cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts `in` completely. Returns false when a character cannot be
    // converted; `out` then holds what was converted before it, and `consumed`
    // tells how many input bytes that was.
    bool convert(std::string_view in, std::string& out, std::size_t& consumed) {
        // Resets the shift state, since toWire() reuses one descriptor for every character.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        char buf[256];
        while (srcLeft > 0) {
            char* dst = buf;
            std::size_t dstLeft = sizeof buf;
            const std::size_t r = iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
            out.append(buf, static_cast<std::size_t>(dst - buf));
            // E2BIG only means buf filled up: its contents were already appended, and the loop
            // converts the rest. Any other error stops at the offending input.
            if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
                consumed = in.size() - srcLeft;
                return false;
            }
        }
        char* dst = buf;
        std::size_t dstLeft = sizeof buf;
        iconv(m_cd, nullptr, nullptr, &dst, &dstLeft);  // flush shift state
        out.append(buf, static_cast<std::size_t>(dst - buf));
        consumed = in.size();
        return true;
    }

private:
    iconv_t m_cd;
};

}  // namespace

std::size_t utf8PrefixLength(std::string_view s, std::size_t maxBytes) {
    if (s.size() <= maxBytes) return s.size();  // every sequence fits
    // Example: "ab" followed by a 3-byte character, with maxBytes 4, stops at 2, since 2 + 3 > 4.
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len = utf8SequenceLength(s, i);
        // A malformed byte counts as a one-byte character, so the scan still advances.
        if (len == 0) len = 1;
        if (i + len > maxBytes) break;
        i += len;
    }
    return i;
}

std::string sanitizeUtf8(std::string_view s, std::string_view replacement) {
    std::string out;
    out.reserve(s.size());
    // Valid bytes are copied in runs; ASCII, the common case, needs no
    // sequence check.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = utf8SequenceLength(s, i);
        if (len == 0) {
            out.append(s.substr(run, i - run));
            out.append(replacement);
            // Only the first byte of a malformed sequence is replaced and scanning resumes at the
            // next byte, so two stray continuation bytes yield two replacements.
            run = ++i;
        } else {
            i += len;
        }
    }
    out.append(s.substr(run));
    return out;
}

const CodePage& CodePage::utf8() {
    // A function-local static, built once on first use and shared by every caller.
    static const CodePage cp("UTF-8", Mode::Utf8);
    return cp;
}

const CodePage& CodePage::bytes() {
    static const CodePage cp("bytes", Mode::Bytes);
    return cp;
}

bool CodePage::roundTrips(std::string_view bytes) const {
    switch (m_mode) {
        case Mode::Bytes: return true;
        case Mode::Utf8: return sanitizeUtf8(bytes) == bytes;
        case Mode::Iconv: break;
    }
    // Plain ASCII is the same in every code page we accept.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return true;
    // A sequence replaced on either leg of the round trip makes the result differ.
    return toWire(fromWire(bytes)) == bytes;
}

Result<CodePage> CodePage::named(const std::string& name) {
    const std::string u = upper(name);
    if (u == "UTF-8" || u == "UTF8" || u == "CP65001") return CodePage("UTF-8", Mode::Utf8);
    // Probes the name by opening a converter from UTF-8; the probe closes when it leaves scope,
    // and the name is kept as given, not upper-cased.
    Iconv probe(name, "UTF-8");
    if (!probe.ok()) return Error{"unknown code page \"" + name + "\""};
    return CodePage(name, Mode::Iconv);
}

std::string CodePage::toWire(std::string_view utf8, std::size_t maxBytes) const {
    // Raw bytes are cut at maxBytes, even inside a multi-byte sequence.
    if (m_mode == Mode::Bytes) return std::string(utf8.substr(0, std::min(maxBytes, utf8.size())));
    if (m_mode == Mode::Utf8) {
        std::string clean = sanitizeUtf8(utf8, "?");
        // Sanitizing first makes every sequence valid, so the cut falls on a character boundary.
        clean.resize(utf8PrefixLength(clean, maxBytes));
        return clean;
    }
    Iconv cd(m_name, "UTF-8");
    std::string out;
    if (!cd.ok()) return out;
    // Character by character, so that a character that does not fit or
    // cannot be represented is handled on its own.
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t len = utf8SequenceLength(utf8, i);
        std::string piece;
        if (len == 0) {
            len = 1;
            piece = "?";
        } else {
            std::size_t consumed = 0;
            if (!cd.convert(utf8.substr(i, len), piece, consumed)) piece = "?";
        }
        // The first character that would overflow maxBytes ends the output, so later, shorter
        // characters are not squeezed in.
        if (out.size() + piece.size() > maxBytes) break;
        out += piece;
        i += len;
    }
    return out;
}

std::string CodePage::fromWire(std::string_view bytes) const {
    if (m_mode == Mode::Bytes) return std::string(bytes);
    if (m_mode == Mode::Utf8) return sanitizeUtf8(bytes);
    Iconv cd("UTF-8", m_name);
    std::string out;
    if (!cd.ok()) return out;
    while (!bytes.empty()) {
        std::size_t consumed = 0;
        if (cd.convert(bytes, out, consumed)) break;
        out += "\xEF\xBF\xBD";
        // On a failure the converted prefix is already in out; the replacement stands for the one
        // byte after it, and conversion restarts past that byte. Example: "ab", a bad byte, "c"
        // gives "ab", the replacement, "c".
        bytes.remove_prefix(std::min(bytes.size(), consumed + 1));
    }
    return out;
}

}  // namespace kiv::common
