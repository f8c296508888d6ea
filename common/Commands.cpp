/*
 * Finds a command table row by exact match against a length-prefixed command field.
 */
#include "common/Commands.h"

#include <algorithm>

namespace kiv::common {

const CommandInfo* findCommand(ByteView field) {
    if (field.size() < kCommandFieldSize) return nullptr;
    const std::size_t len = field[0];
    // A length over 11 cannot fit after the length byte, so such a field matches nothing.
    if (len > kCommandFieldSize - 1) return nullptr;
    const std::string_view word = asChars(field.subspan(1, len));
    for (const CommandInfo& info : kCommandTable) {
        if (info.word == word) return &info;
    }
    return nullptr;
}

}  // namespace kiv::common
