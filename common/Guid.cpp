/*
 * Generates random version-4 GUID text from the kernel's getrandom and checks strings against the
 * same braced, upper-case 8-4-4-4-12 form.
 */
#include "common/Guid.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace kiv::common {

std::string newGuidText() {
    std::array<std::uint8_t, 16> b{};
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked, so the loop continues until all 16 are filled;
    // any negative return throws.
    while (got < b.size()) {
        const ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
        if (n < 0) throw std::runtime_error("the system's random source failed");
        got += static_cast<std::size_t>(n);
    }
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // 38 characters plus the terminating NUL written by snprintf.
    char out[39];
    std::snprintf(out, sizeof out, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

bool isGuidText(std::string_view t) {
    if (t.size() != 38 || t.front() != '{' || t.back() != '}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        const char c = t[i];
        // After "{" and 8 digits the first hyphen is at index 9, and each following group of 4
        // digits puts the next one 5 further on: 14, 19, 24.
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

}  // namespace kiv::common
