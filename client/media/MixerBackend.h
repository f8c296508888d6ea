#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace kiv::media {

// What a mixer control does. Volume values run from 0 to 65535; a mute
// value is non-zero when muted; the select kinds are lists of items (one per
// source line) whose values say which sources a destination records from
// (single-select: one at a time) or mixes (multiple-select: any number).
enum class MixerControlKind { Volume, Mute, SingleSelect, MultipleSelect, Other };

// True for the list class of controls (the two select kinds).
inline bool isListControl(MixerControlKind kind) {
    return kind == MixerControlKind::SingleSelect || kind == MixerControlKind::MultipleSelect;
}

// One control of a line.
struct MixerControl {
    int id = 0;  // the backend's handle, unique in the open mixer
    MixerControlKind kind = MixerControlKind::Other;
    bool uniform = false;   // one value serves all channels
    bool multiple = false;  // a control of several items (a list)
    bool disabled = false;
    int itemCount = 0;  // items of a multiple control, else 0
    QString name;
};

// One line: a destination (what the mixer outputs or records) or one of a
// destination's source lines ("connections": microphone, line-in, ...).
struct MixerLine {
    int lineId = 0;  // identifies the line in list items
    int channels = 1;
    int connectionCount = 0;  // source lines (destinations only)
    QString name;
    std::vector<MixerControl> controls;
};

// One item of a list control: its first parameter is the line identifier of
// the source line that the item stands for.
struct MixerListItem {
    int lineId = 0;
    QString name;
};

// What the mixer says about itself.
struct MixerCaps {
    QString manufacturer;
    QString productName;
    int productId = 0;
    QString driverVersion;
};

// The platform's mixer, seen as lines and controls. AudioMixer runs its
// reading and writing rules over this; AlsaMixerBackend maps an ALSA card
// onto it. Values are laid out channel by channel, and within a channel item
// by item (channels × items values; items = 1 for a control without items).
// Called on one thread at a time (the GUI thread).
class MixerBackend {
  public:
    virtual ~MixerBackend() = default;

    // Number of mixers (0 .. count - 1 are valid ids).
    virtual int deviceCount() = 0;
    // Opens mixer `id` (closing any other); false when it cannot be opened.
    virtual bool open(int id) = 0;
    virtual void close() = 0;
    // Of the open mixer.
    virtual MixerCaps caps() = 0;
    virtual int destinationCount() = 0;
    // A destination line with its controls; nullopt when it cannot be read.
    virtual std::optional<MixerLine> destination(int dest) = 0;
    // Source line `source` of destination `dest`; nullopt when unreadable.
    virtual std::optional<MixerLine> connection(int dest, int source) = 0;
    // The items of a list control.
    virtual std::optional<std::vector<MixerListItem>> listItems(int controlId) = 0;
    // Reads or writes channels × max(items, 1) values of a control.
    virtual std::optional<std::vector<std::uint32_t>> readValues(int controlId, int channels, int items) = 0;
    virtual bool writeValues(int controlId, int channels, int items,
                             const std::vector<std::uint32_t>& values) = 0;
};

}  // namespace kiv::media
