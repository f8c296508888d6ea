#pragma once

#include <QString>
#include <vector>

#include "client/media/MixerBackend.h"

typedef struct _snd_mixer snd_mixer_t;
typedef struct _snd_mixer_elem snd_mixer_elem_t;

namespace kiv::media {

// The mixer of an ALSA sound card (mixer id n = the n-th card the system
// lists), mapped onto lines and controls through ALSA's simple mixer
// elements:
//
// - Destination 0, "Playback": its own line is the card's main output
//   element, the first of "Master", "PCM", "Speaker", "Headphone" that has a
//   playback volume (else the first element that has one). Its source lines
//   are the other elements with a playback volume or switch, in ALSA's order.
// - Destination 1, "Recording" (when the card records): its source lines are
//   the elements with a capture volume or capture switch. The line itself
//   has no volume or mute; it has up to two selectors: a single-select for an
//   enumerated capture-source element ("Capture Source", "Input Source"),
//   whose items are the element's choices, each standing for the source line
//   of the same name when there is one; then a multiple-select whose items
//   are the source lines with a capture switch (on = recorded from).
//
// Per line: a volume control (0..65535 scaled onto the element's range;
// two channels, left and right, unless the element is mono or its channels
// are joined, which makes it uniform) and a mute control (the inverse of the
// playback switch). Capture switches are not mutes: they are the recording
// selection above. A single-select with every item 0 cannot be written (an
// enumerated element always has one choice): the write leaves it unchanged.
//
// With no sound card there is no mixer: deviceCount() is 0 and open() fails.
// Not thread-safe: one thread at a time.
class AlsaMixerBackend : public MixerBackend {
  public:
    // Nothing open.
    AlsaMixerBackend() = default;
    // Closes the mixer.
    ~AlsaMixerBackend() override;
    // Owns an ALSA mixer handle: not copied.
    AlsaMixerBackend(const AlsaMixerBackend&) = delete;
    AlsaMixerBackend& operator=(const AlsaMixerBackend&) = delete;

    // MixerBackend, as mapped above.
    int deviceCount() override;
    bool open(int id) override;
    void close() override;
    MixerCaps caps() override { return m_caps; }
    int destinationCount() override { return static_cast<int>(m_destinations.size()); }
    std::optional<MixerLine> destination(int dest) override;
    std::optional<MixerLine> connection(int dest, int source) override;
    std::optional<std::vector<MixerListItem>> listItems(int controlId) override;
    std::optional<std::vector<std::uint32_t>> readValues(int controlId, int channels, int items) override;
    bool writeValues(int controlId, int channels, int items,
                     const std::vector<std::uint32_t>& values) override;

  private:
    enum class Role { PlaybackVolume, PlaybackMute, CaptureVolume, CaptureSource, CaptureSwitches };
    struct Control {
        Role role;
        snd_mixer_elem_t* element = nullptr;   // all roles but CaptureSwitches
        std::vector<snd_mixer_elem_t*> items;  // CaptureSwitches: one element per item
        std::vector<MixerListItem> listItems;  // the two selectors
    };
    struct Destination {
        MixerLine line;
        std::vector<MixerLine> connections;
    };
    std::vector<int> cardNumbers();
    int addControl(MixerLine& line, Control control, MixerControlKind kind, bool uniform,
                   const QString& name);
    MixerLine elementLine(snd_mixer_elem_t* element, int lineId, bool capture);

    snd_mixer_t* m_mixer = nullptr;
    MixerCaps m_caps;
    std::vector<Destination> m_destinations;
    std::vector<Control> m_controls;  // by control id
};

}  // namespace kiv::media
