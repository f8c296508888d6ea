#pragma once

#include <QString>
#include <optional>

namespace kiv::client {

// The page a conversation window's side panel shows, in the panel's order:
// the member list, the invitation to a call (with Accept and Decline), the
// voice call and the video call.
enum class SidePanelMode { MemberList, Invitation, VoiceCall, VideoCall };

// The word that names a mode wherever a mode is written out ("memberlist",
// "invite", "audio", "video"), and the mode a word names (nullopt for any
// other word, compared exactly). These two are the only place the words
// live.
QString sidePanelWord(SidePanelMode mode);
std::optional<SidePanelMode> sidePanelModeFromWord(const QString& word);

// True for the two pages of a running or offered call's media.
constexpr bool isCallPage(SidePanelMode mode) {
    return mode == SidePanelMode::VoiceCall || mode == SidePanelMode::VideoCall;
}

}  // namespace kiv::client
