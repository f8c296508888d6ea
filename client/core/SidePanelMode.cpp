/*
 * Maps each side panel mode to its word and back through one table, so both directions agree.
 */
#include "client/core/SidePanelMode.h"

#include <array>
#include <utility>

namespace kiv::client {

namespace {

constexpr std::array<std::pair<SidePanelMode, const char*>, 4> kWords = {{
    {SidePanelMode::MemberList, "memberlist"},
    {SidePanelMode::Invitation, "invite"},
    {SidePanelMode::VoiceCall, "audio"},
    {SidePanelMode::VideoCall, "video"},
}};

}  // namespace

QString sidePanelWord(SidePanelMode mode) {
    for (const auto& [m, word] : kWords)
        if (m == mode) return QString::fromLatin1(word);
    // A mode missing from the table gives an empty word.
    return {};
}

std::optional<SidePanelMode> sidePanelModeFromWord(const QString& word) {
    for (const auto& [m, w] : kWords)
        if (word == QLatin1String(w)) return m;
    return std::nullopt;
}

}  // namespace kiv::client
