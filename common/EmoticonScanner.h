#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kiv::common {

// A piece of a message text as a conversation pane draws it: a run of text,
// or one picture of the emoticon image list.
struct TextPiece {
    enum class Kind { Text, Picture };
    Kind kind = Kind::Text;
    std::string text;  // Kind::Text
    int code = 0;      // Kind::Picture: index into the emoticon image list
    bool operator==(const TextPiece&) const = default;
};

// Emoticons are written in message texts as "/p" and two digits. The
// conversation window draws codes 0 to 60 (60 is the notice icon that the
// client puts before its own notices); the history viewer only 0 to 59.
inline constexpr int kMaxChatPictureCode = 60;
inline constexpr int kMaxHistoryPictureCode = 59;

// Splits a text into text runs and picture codes. Each "/p" followed by two
// digits forming a number from 0 to maxCode becomes a picture; any other
// "/p" stays text and the scan goes on after it. Adjacent text is merged and
// empty runs are left out.
std::vector<TextPiece> scanEmoticons(std::string_view text, int maxCode = kMaxChatPictureCode);

// The wire code of an emoticon: "/p" and its number in two digits.
std::string emoticonCode(int code);

}  // namespace kiv::common
