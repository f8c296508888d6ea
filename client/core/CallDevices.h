#pragma once

#include <QString>
#include <optional>

#include "client/core/CallSlot.h"

namespace kiv::client {

class CallAudio;
class ClientSettings;
struct TextSetting;

// The devices a call uses: the microphone and speaker mixer lines and the
// camera that the set-up wizard chose and stored in the installation-wide
// settings, and the volumes of those lines on the mixer. The call service
// reads the choice into a window's call when a call page opens and moves
// the lines when the page's sliders move.
//
// GUI thread only. Holds references to the settings and the call's sound,
// which outlive it.
class CallDevices {
  public:
    // The volumes (0..65535) of a call's microphone and speaker lines;
    // nullopt where no line was chosen or the mixer has no such line.
    struct Volumes {
        std::optional<int> microphone;
        std::optional<int> speaker;
    };

    CallDevices(ClientSettings& settings, CallAudio& audio);

    // True when devices were ever chosen for a video call (a camera) or a
    // voice call (the speakers). A settings store that cannot be read
    // counts as "no choice made".
    bool chosenOnce(bool video) const;
    // Reads the stored choice into `call`: the four mixer lines and, with
    // `camera`, the camera. A value that is missing, unreadable or not a
    // number reads as -1 (none).
    void readChoice(CallSlot& call, bool camera) const;
    // Reads the mixer volumes of the lines `call` holds; moves no line.
    Volumes volumes(const CallSlot& call);
    // Sets the microphone or speaker line of `call` to `value` (0..65535)
    // and clears its mute; a missing line is ignored.
    void setMicrophoneVolume(const CallSlot& call, int value);
    void setSpeakerVolume(const CallSlot& call, int value);

  private:
    QString read(const TextSetting& key, const QString& def) const;

    ClientSettings& m_settings;
    CallAudio& m_audio;
};

}  // namespace kiv::client
