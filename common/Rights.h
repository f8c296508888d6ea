#pragma once

#include <array>
#include <string_view>
#include "common/TextKeys.h"

namespace kiv::common {

// The rights a rights string grants, by their position in it (1 is the
// first character). Departments and users carry one in the directory; the
// client gets its user's in "suclog" and tests a right before it offers
// what the right allows.
enum class Right {
    Voice = 1,           // voice conversations
    SendFiles = 2,       // sending files
    Video = 3,           // video conversations
    ScreenShot = 4,      // sending screen shots
    Invite = 5,          // inviting others into a conversation
    Invisible = 6,       // going invisible
    EditOwnDetails = 7,  // changing one's own details
    Broadcast = 8,       // broadcasting
};

// Every right, in the order of the rights string.
inline constexpr std::array<Right, 8> kAllRights = {Right::Voice,          Right::SendFiles, Right::Video,
                                                    Right::ScreenShot,     Right::Invite,    Right::Invisible,
                                                    Right::EditOwnDetails, Right::Broadcast};

// The character of `rights` that holds `right` ("1" grants it; any other
// character or none does not). Works for std::string and QString alike.
template <class Text>
constexpr bool grants(const Text& rights, Right right) {
    const auto position = static_cast<int>(right);
    return position <= static_cast<int>(rights.size()) && rights[position - 1] == '1';
}

// The translation key of the right's name (the console's rights tree).
constexpr TextKey rightTextKey(Right right) {
    constexpr std::array<TextKey, kAllRights.size()> names = {keys::kVoice,     keys::kFile,      keys::kVideo,
                                                              keys::kScreeshot, keys::kInvite,    keys::kInvisible,
                                                              keys::kDetail,    keys::kBroad};
    return names[static_cast<std::size_t>(right) - 1];
}

}  // namespace kiv::common
