/*
 * Splits message text into text runs and picture codes by finding each "/p" marker followed by two
 * digits, and turns a code back into that marker.
 */
#include "common/EmoticonScanner.h"

namespace kiv::common {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Merges into the previous text piece, so a rejected marker and the text around it end up in one
// run.
void appendText(std::vector<TextPiece>& out, std::string_view text) {
    if (text.empty()) return;
    if (!out.empty() && out.back().kind == TextPiece::Kind::Text) {
        out.back().text.append(text);
    } else {
        out.push_back({TextPiece::Kind::Text, std::string(text), 0});
    }
}

}  // namespace

std::vector<TextPiece> scanEmoticons(std::string_view text, int maxCode) {
    std::vector<TextPiece> out;
    // "a/p07b" with maxCode 60 gives "a", picture 7 and "b". "/p7x" and "/p99" keep "/p" as text
    // and resume scanning right after it, at "7x" or "99".
    for (std::size_t p = text.find("/p"); p != std::string_view::npos; p = text.find("/p")) {
        if (p + 4 <= text.size() && isDigit(text[p + 2]) && isDigit(text[p + 3])) {
            const int code = (text[p + 2] - '0') * 10 + (text[p + 3] - '0');
            if (code <= maxCode) {
                appendText(out, text.substr(0, p));
                out.push_back({TextPiece::Kind::Picture, {}, code});
                text.remove_prefix(p + 4);
                continue;
            }
        }
        appendText(out, text.substr(0, p + 2));
        text.remove_prefix(p + 2);
    }
    appendText(out, text);
    return out;
}

std::string emoticonCode(int code) {
    std::string s = "/p";
    // Only the last two decimal digits are written, so 123 becomes "/p23".
    s += static_cast<char>('0' + (code / 10) % 10);
    s += static_cast<char>('0' + code % 10);
    return s;
}

}  // namespace kiv::common
