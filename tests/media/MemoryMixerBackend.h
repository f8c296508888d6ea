#pragma once

#include <map>
#include <vector>

#include "client/media/MixerBackend.h"

namespace kiv::media::test {

// A sound card's mixer as a table: mixers, their destination and source
// lines, each line's controls with their current values and list items.
// Stands for the platform in tests; it keeps values as given and applies
// the platform's rules for reading and writing them, nothing of ours.
class MemoryMixerBackend : public MixerBackend {
  public:
    struct Control {
        MixerControl info;
        // Stored values: (uniform ? 1 : line channels) × max(items, 1).
        std::vector<std::uint32_t> values;
        std::vector<MixerListItem> items;
    };
    struct Line {
        MixerLine info;  // controls are filled in from `controls`
        std::vector<Control> controls;
        bool readable = true;
    };
    struct Destination {
        Line line;
        std::vector<Line> connections;
    };
    struct Mixer {
        MixerCaps caps;
        std::vector<Destination> destinations;
    };

    std::vector<Mixer> mixers;
    // open() fails this many more times.
    int failingOpens = 0;
    int opens = 0;

    // The values of control `id` of the open mixer, as stored.
    const std::vector<std::uint32_t>& values(int controlId) const;

    int deviceCount() override { return static_cast<int>(mixers.size()); }
    bool open(int id) override;
    void close() override { m_open = nullptr; }
    MixerCaps caps() override { return m_open ? m_open->caps : MixerCaps{}; }
    int destinationCount() override { return m_open ? static_cast<int>(m_open->destinations.size()) : 0; }
    std::optional<MixerLine> destination(int dest) override;
    std::optional<MixerLine> connection(int dest, int source) override;
    std::optional<std::vector<MixerListItem>> listItems(int controlId) override;
    std::optional<std::vector<std::uint32_t>> readValues(int controlId, int channels, int items) override;
    bool writeValues(int controlId, int channels, int items,
                     const std::vector<std::uint32_t>& values) override;

  private:
    std::optional<MixerLine> describe(const Line& line, int connectionCount) const;
    // The control and the channel count of its line.
    std::pair<Control*, int> find(int controlId) const;

    Mixer* m_open = nullptr;
};

}  // namespace kiv::media::test
