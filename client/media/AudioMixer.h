#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "client/media/MixerBackend.h"

namespace kiv::media {

// A volume as the mixer reports it. The defaults are what a failed or
// partial reading leaves: no volume or mute known (-1), not stereo, both
// controls disabled, mute not a selection.
struct VolumeReading {
    int left = -1;  // 0..65535
    int right = -1;
    int mute = -1;  // 1 muted (or, as a selection, selected), 0 not
    bool stereo = false;
    bool volumeDisabled = true;
    bool muteDisabled = true;
    bool muteIsSelection = false;  // the "mute" is the line's item in its destination's selector
    bool operator==(const VolumeReading&) const = default;
};

// A sound card mixer as destination lines (each with its controls and its
// source lines, the "connections", each with controls), and the reading and
// setting of a line's volume and mute. The tree is read when a mixer opens.
//
// Volume and mute of a line are its first volume control and its first mute
// control, controls with several items being skipped. A source line without
// a mute control of its own has its "mute" in the destination's selector:
// the list item whose first parameter is the line's identifier (for the
// recording destination: whether the line is recorded from).
//
// Owns its backend. Not thread-safe: GUI thread.
class AudioMixer {
  public:
    // Over ALSA: opens mixer 0 when the system has any.
    AudioMixer();
    // Over the given backend: opens mixer 0 when it has any.
    explicit AudioMixer(std::unique_ptr<MixerBackend> backend);
    // Closes the mixer.
    ~AudioMixer();
    // Owns a device: not copied.
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // The open mixer's number, -1 when none is open.
    int mixerId() const { return m_mixerId; }
    // Closes the current mixer and opens mixer `id`; ignored when `id` is
    // not a mixer's number. A mixer that cannot be opened (after one more
    // try) leaves mixerId -1 and no destinations.
    void setMixerId(int id);
    // Mixers the system has (valid ids are 0 .. count - 1).
    int mixerCount() const;

    // Read when the mixer opens; empty when none is open.
    const QString& manufacturer() const { return m_caps.manufacturer; }
    const QString& productName() const { return m_caps.productName; }
    int productId() const { return m_caps.productId; }
    const QString& driverVersion() const { return m_caps.driverVersion; }

    // One destination line and its source lines ("connections"), in order.
    struct Destination {
        MixerLine line;
        std::vector<MixerLine> connections;
    };
    // Destination lines of the open mixer; 0 when none is open.
    int destinationCount() const { return static_cast<int>(m_destinations.size()); }
    // nullptr when out of range.
    const Destination* destination(int dest) const;

    // Volume and mute of destination `dest` (connection -1) or of its source
    // line `conn`. nullopt when the line does not exist.
    std::optional<VolumeReading> getVolume(int dest, int conn) const;
    // Sets the volume (left -1: leave it; right -1: the left value) and the
    // mute (-1: leave it and any selection untouched) of a line. Values are
    // clamped to 0..65535. False when the line does not exist.
    bool setVolume(int dest, int conn, int left, int right = -1, int mute = -1);

  private:
    void openMixer(int id);
    // The line and, for a connection, its destination; nullptr when missing.
    const MixerLine* findLine(int dest, int conn) const;
    int valueChannels(const MixerLine& line, const MixerControl& control) const;

    std::unique_ptr<MixerBackend> m_backend;
    int m_mixerId = -1;
    MixerCaps m_caps;
    std::vector<Destination> m_destinations;
};

}  // namespace kiv::media
