/*
 * Implements the mixer backend interface over public tables. open() selects one Mixer by index,
 * and every later query goes to it through m_open. find() walks each destination line and then its
 * connections for a control id. readValues and writeValues map between the channel count a caller
 * asks for and the values stored. open() counts every call and can be made to fail a set number of
 * times first.
 */
#include "MemoryMixerBackend.h"

#include <algorithm>
#include <stdexcept>

namespace kiv::media::test {

bool MemoryMixerBackend::open(int id) {
    ++opens;
    // Cleared before any check, so a failed open leaves no mixer open.
    m_open = nullptr;
    // Forced failures are used up before the id is checked, so even a valid id fails while
    // failingOpens is positive.
    if (failingOpens > 0) {
        --failingOpens;
        return false;
    }
    if (id < 0 || id >= deviceCount()) return false;
    m_open = &mixers[static_cast<std::size_t>(id)];
    return true;
}

std::optional<MixerLine> MemoryMixerBackend::describe(const Line& line, int connectionCount) const {
    // An unreadable line answers nothing, so the caller sees a failed query.
    if (!line.readable) return std::nullopt;
    MixerLine info = line.info;
    info.connectionCount = connectionCount;
    // The control list is rebuilt from the Control entries, replacing whatever info.controls held.
    info.controls.clear();
    for (const Control& c : line.controls) info.controls.push_back(c.info);
    return info;
}

std::optional<MixerLine> MemoryMixerBackend::destination(int dest) {
    // destinationCount() is 0 with no mixer open, so m_open is never dereferenced here when it is
    // null.
    if (dest < 0 || dest >= destinationCount()) return std::nullopt;
    const Destination& d = m_open->destinations[static_cast<std::size_t>(dest)];
    return describe(d.line, static_cast<int>(d.connections.size()));
}

std::optional<MixerLine> MemoryMixerBackend::connection(int dest, int source) {
    if (dest < 0 || dest >= destinationCount()) return std::nullopt;
    const Destination& d = m_open->destinations[static_cast<std::size_t>(dest)];
    if (source < 0 || source >= static_cast<int>(d.connections.size())) return std::nullopt;
    // Source lines report no connections of their own.
    return describe(d.connections[static_cast<std::size_t>(source)], 0);
}

// The search covers each destination's own line before its connections, and the first match wins,
// so a duplicated id resolves to the earliest line. The pointer is non-const because m_open points
// to a non-const Mixer.
std::pair<MemoryMixerBackend::Control*, int> MemoryMixerBackend::find(int controlId) const {
    if (!m_open) return {nullptr, 0};
    auto search = [controlId](Line& line) -> Control* {
        for (Control& c : line.controls)
            if (c.info.id == controlId) return &c;
        return nullptr;
    };
    for (Destination& d : m_open->destinations) {
        if (Control* c = search(d.line)) return {c, d.line.info.channels};
        for (Line& line : d.connections)
            if (Control* c = search(line)) return {c, line.info.channels};
    }
    return {nullptr, 0};
}

const std::vector<std::uint32_t>& MemoryMixerBackend::values(int controlId) const {
    const auto [control, channels] = find(controlId);
    // Throws both when no mixer is open and when the id is unknown.
    if (!control) throw std::out_of_range("no such control");
    return control->values;
}

std::optional<std::vector<MixerListItem>> MemoryMixerBackend::listItems(int controlId) {
    const auto [control, channels] = find(controlId);
    // Only controls marked multiple have list items.
    if (!control || !control->info.multiple) return std::nullopt;
    return control->items;
}

// As the platform does: a control read for fewer channels than it has gives
// the first ones; for more, the stored channels repeat.
std::optional<std::vector<std::uint32_t>> MemoryMixerBackend::readValues(int controlId, int channels,
                                                                         int items) {
    const auto [control, lineChannels] = find(controlId);
    if (!control || channels < 1) return std::nullopt;
    // Items 0 counts as one value per channel.
    const std::size_t perChannel = static_cast<std::size_t>(std::max(items, 1));
    const std::size_t stored = control->values.size() / perChannel;
    // Fewer stored values than one channel needs gives no answer.
    if (stored == 0) return std::nullopt;
    std::vector<std::uint32_t> out;
    // Channels beyond the stored ones wrap round. With 1 stored (uniform), 2 requested, both get
    // values[0]. With 2 stored and 3 requested, the result is left, right, left. With 2 stored and
    // 1 requested, only the first is returned.
    for (std::size_t ch = 0; ch < static_cast<std::size_t>(channels); ++ch)
        for (std::size_t i = 0; i < perChannel; ++i)
            out.push_back(control->values[(ch % stored) * perChannel + i]);
    return out;
}

// Written for one channel, a control takes the value on all its channels.
bool MemoryMixerBackend::writeValues(int controlId, int channels, int items,
                                     const std::vector<std::uint32_t>& v) {
    const auto [control, lineChannels] = find(controlId);
    const std::size_t perChannel = static_cast<std::size_t>(std::max(items, 1));
    // v must hold exactly channels × perChannel values, or nothing is written.
    if (!control || channels < 1 || v.size() != static_cast<std::size_t>(channels) * perChannel) return false;
    const std::size_t stored = control->values.size() / perChannel;
    // Every stored channel is written. With one given channel, all take v[0]. Otherwise stored
    // channel ch takes v[ch], and the last given channel repeats: with 3 stored and 2 given,
    // channel 2 gets v[1]. With 1 stored and 2 given, only v[0] is kept.
    for (std::size_t ch = 0; ch < stored; ++ch)
        for (std::size_t i = 0; i < perChannel; ++i)
            control->values[ch * perChannel + i] =
                v[(channels == 1 ? 0 : std::min<std::size_t>(ch, channels - 1)) * perChannel + i];
    return true;
}

}  // namespace kiv::media::test
