#pragma once

#include <optional>
#include <string_view>

namespace kiv::common {

// The presence states a user can announce, with their words on the wire.
// A peer may send other words; they are carried as received, so code that
// stores a presence keeps the word and compares it with these.
enum class Presence { Online, Busy, Away, NotAvailable, Invisible, Offline };

// The wire word of a presence state ("Online", "Busy", "Away", "N/A",
// "Invisible", "Offline").
constexpr std::string_view presenceWord(Presence p) {
    switch (p) {
        case Presence::Online:
            return "Online";
        case Presence::Busy:
            return "Busy";
        case Presence::Away:
            return "Away";
        case Presence::NotAvailable:
            return "N/A";
        case Presence::Invisible:
            return "Invisible";
        case Presence::Offline:
            return "Offline";
    }
    return "Offline";
}

// The state a wire word names (exact letter case), or nullopt for any other word.
constexpr std::optional<Presence> presenceFromWord(std::string_view word) {
    for (Presence p : {Presence::Online, Presence::Busy, Presence::Away, Presence::NotAvailable,
                       Presence::Invisible, Presence::Offline})
        if (presenceWord(p) == word) return p;
    return std::nullopt;
}

// The states a user can choose, in the order the status menus list them.
inline constexpr Presence kChoosablePresences[] = {Presence::Online, Presence::Busy, Presence::Away,
                                                   Presence::NotAvailable, Presence::Invisible};

// Online, Busy, Away and N/A count as online; Invisible and Offline do not.
constexpr bool countsAsOnline(Presence p) {
    return p != Presence::Invisible && p != Presence::Offline;
}

}  // namespace kiv::common
