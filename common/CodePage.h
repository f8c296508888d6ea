#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "common/Result.h"

namespace kiv::common {

// The code page of texts on the wire. Programs hold Unicode (UTF-8 in
// std::string); everything that crosses the network or lands in a fixed
// field is converted at the edge with one of these. UTF-8 is handled
// directly, any other code page (CP936, CP1252, ...) through iconv.
// Immutable and safe to share between threads.
class CodePage {
public:
    // The default code page.
    static const CodePage& utf8();
    // Bytes as they are, in both directions: for handling a record's fields
    // as the exact bytes that arrived (the relay and the offline store never
    // change content). Cutting to a field width is a cut at the byte limit.
    static const CodePage& bytes();
    // A code page by its iconv name ("UTF-8", "CP936", "GBK"...). Fails when
    // iconv does not know the name.
    static Result<CodePage> named(const std::string& name);

    const std::string& name() const { return m_name; }
    bool isUtf8() const { return m_mode == Mode::Utf8; }
    bool isBytes() const { return m_mode == Mode::Bytes; }

    // True when `bytes` read through this code page and written back give
    // the same bytes (every sequence is valid and maps back to itself).
    bool roundTrips(std::string_view bytes) const;

    // Converts a Unicode text to wire bytes of at most maxBytes bytes. A text
    // that does not fit is cut at a character boundary, never inside a
    // multi-byte character. Characters the code page cannot represent, and
    // malformed UTF-8 in the input, become '?'.
    std::string toWire(std::string_view utf8,
                       std::size_t maxBytes = std::numeric_limits<std::size_t>::max()) const;

    // Converts wire bytes to Unicode. Byte sequences that are not valid in the
    // code page become U+FFFD, so the result is always valid UTF-8.
    std::string fromWire(std::string_view bytes) const;

private:
    enum class Mode { Utf8, Iconv, Bytes };
    CodePage(std::string name, Mode mode) : m_name(std::move(name)), m_mode(mode) {}

    std::string m_name;
    Mode m_mode;
};

// Length in bytes of the longest prefix of the valid UTF-8 text `s` that is at
// most maxBytes long and ends at a character boundary.
std::size_t utf8PrefixLength(std::string_view s, std::size_t maxBytes);

// Replaces malformed UTF-8 sequences by `replacement`.
std::string sanitizeUtf8(std::string_view s, std::string_view replacement = "\xEF\xBF\xBD");

}  // namespace kiv::common
