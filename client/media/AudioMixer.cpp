/*
 * Presents a MixerBackend, ALSA by default, as a snapshot of destination lines and their source
 * lines taken when a mixer is opened. Volume and mute are read and written through the backend's
 * control ids. getVolume and setVolume find a cached line by (dest, conn), where conn -1 means the
 * destination line itself. A source line without a mute control has its mute mapped onto its item
 * in a list control of its destination. The snapshot is refreshed only by opening a mixer again.
 */
#include "client/media/AudioMixer.h"

#include <algorithm>

#include "client/media/AlsaMixerBackend.h"

namespace kiv::media {

namespace {

// Readings are capped and writes are clamped to 0..65535.
constexpr std::uint32_t kMaxVolume = 65535;

// For example, -5 becomes 0 and 70000 becomes 65535.
std::uint32_t clampVolume(int value) {
    return static_cast<std::uint32_t>(std::clamp<int>(value, 0, static_cast<int>(kMaxVolume)));
}

// An itemCount of 0 or less counts as one item, so a read never asks for zero values per channel.
int itemsOf(const MixerControl& control) {
    return std::max(control.itemCount, 1);
}

// The index of the item that stands for line `lineId`, or -1.
int itemFor(MixerBackend& backend, const MixerControl& list, int lineId) {
    const auto items = backend.listItems(list.id);
    if (!items) return -1;
    // Only the first itemsOf(list) entries are searched, so the returned index always falls inside
    // the values that readValues is asked for.
    for (std::size_t i = 0; i < items->size() && static_cast<int>(i) < itemsOf(list); ++i)
        if ((*items)[i].lineId == lineId) return static_cast<int>(i);
    return -1;
}

}  // namespace

AudioMixer::AudioMixer() : AudioMixer(std::make_unique<AlsaMixerBackend>()) {}

AudioMixer::AudioMixer(std::unique_ptr<MixerBackend> backend) : m_backend(std::move(backend)) {
    // With no devices, nothing is opened and no lines are cached.
    if (m_backend->deviceCount() > 0) openMixer(0);
}

AudioMixer::~AudioMixer() {
    m_backend->close();
}

int AudioMixer::mixerCount() const {
    return m_backend->deviceCount();
}

void AudioMixer::setMixerId(int id) {
    // An out-of-range id is ignored and the current mixer stays open.
    if (id < 0 || id >= m_backend->deviceCount()) return;
    openMixer(id);
}

void AudioMixer::openMixer(int id) {
    // State is cleared before opening, so a failed open leaves no mixer and no lines rather than
    // the previous mixer's.
    m_backend->close();
    m_mixerId = -1;
    m_caps = {};
    m_destinations.clear();
    // Open is tried twice; if both tries fail, the mixer id stays -1.
    if (!m_backend->open(id) && !m_backend->open(id)) return;
    m_mixerId = id;
    m_caps = m_backend->caps();
    const int count = m_backend->destinationCount();
    for (int d = 0; d < count; ++d) {
        std::optional<MixerLine> line = m_backend->destination(d);
        // Destinations the backend cannot describe are skipped, so the indices used here count
        // only the destinations it could describe.
        if (!line) continue;
        Destination destination{std::move(*line), {}};
        // A source that fails to load is skipped, so connections may be fewer than
        // connectionCount.
        for (int s = 0; s < destination.line.connectionCount; ++s)
            if (std::optional<MixerLine> source = m_backend->connection(d, s))
                destination.connections.push_back(std::move(*source));
        m_destinations.push_back(std::move(destination));
    }
}

const AudioMixer::Destination* AudioMixer::destination(int dest) const {
    if (dest < 0 || dest >= destinationCount()) return nullptr;
    return &m_destinations[static_cast<std::size_t>(dest)];
}

const MixerLine* AudioMixer::findLine(int dest, int conn) const {
    const Destination* d = destination(dest);
    if (!d) return nullptr;
    if (conn == -1) return &d->line;
    if (conn < 0 || conn >= static_cast<int>(d->connections.size())) return nullptr;
    return &d->connections[static_cast<std::size_t>(conn)];
}

int AudioMixer::valueChannels(const MixerLine& line, const MixerControl& control) const {
    // A uniform control holds one value for all channels. Otherwise there is one value per
    // channel, with at least one even when the line reports 0 channels.
    return control.uniform ? 1 : std::max(line.channels, 1);
}

std::optional<VolumeReading> AudioMixer::getVolume(int dest, int conn) const {
    const MixerLine* line = findLine(dest, conn);
    if (!line) return std::nullopt;
    VolumeReading r;
    bool haveVolume = false;
    bool haveMute = false;
    for (const MixerControl& c : line->controls) {
        if (haveVolume && haveMute) break;
        // The first readable Volume and Mute controls are used, and a failed read moves on to the
        // next control of that kind. For example, {40000, 20000} gives left 40000, right 20000 and
        // stereo; {30000} gives 30000 on both sides.
        if (c.multiple) continue;
        if (c.kind == MixerControlKind::Volume && !haveVolume) {
            const int channels = valueChannels(*line, c);
            const auto values = m_backend->readValues(c.id, channels, 1);
            if (!values || values->empty()) continue;
            haveVolume = true;
            r.left = static_cast<int>(std::min((*values)[0], kMaxVolume));
            if (values->size() > 1) {
                r.right = static_cast<int>(std::min((*values)[1], kMaxVolume));
                r.stereo = true;
            } else {
                r.right = r.left;
            }
            r.volumeDisabled = c.disabled;
        } else if (c.kind == MixerControlKind::Mute && !haveMute) {
            const auto values = m_backend->readValues(c.id, valueChannels(*line, c), 1);
            if (!values || values->empty()) continue;
            haveMute = true;
            r.mute = (*values)[0] != 0 ? 1 : 0;
            r.muteDisabled = c.disabled;
        }
    }
    // A source line whose mute control is missing or unreadable reports its selection state
    // instead.
    if (!haveMute && conn != -1) {
        // The source line's item in a selector of its destination.
        const MixerLine& owner = m_destinations[static_cast<std::size_t>(dest)].line;
        for (const MixerControl& list : owner.controls) {
            if (!isListControl(list.kind)) continue;
            const int item = itemFor(*m_backend, list, line->lineId);
            if (item < 0) continue;
            // Values are laid out channel by channel, each with all items in order, so index item
            // is this line's entry in channel 0. Nonzero means the item is selected.
            const auto values = m_backend->readValues(list.id, valueChannels(owner, list), itemsOf(list));
            if (!values || static_cast<int>(values->size()) <= item) continue;
            r.mute = (*values)[static_cast<std::size_t>(item)] != 0 ? 1 : 0;
            r.muteDisabled = list.disabled;
            r.muteIsSelection = true;
            break;
        }
    }
    return r;
}

// A negative left or mute leaves that part as it is. The result is true whenever the line exists,
// even if nothing was written or a backend write failed.
bool AudioMixer::setVolume(int dest, int conn, int left, int right, int mute) {
    const MixerLine* line = findLine(dest, conn);
    if (!line) return false;
    bool volumeWanted = left >= 0;
    bool muteWanted = mute >= 0;
    bool lineHasMute = false;
    for (const MixerControl& c : line->controls) {
        if (!volumeWanted && !muteWanted) break;
        if (c.multiple) continue;
        if (c.kind == MixerControlKind::Volume && volumeWanted) {
            // Left, right, and for a line of more than two channels the left
            // value again on the others.
            const int channels = valueChannels(*line, c);
            std::vector<std::uint32_t> values(static_cast<std::size_t>(channels), clampVolume(left));
            // For example, 4 channels with left 100 and right 200 give {100, 200, 100, 100}. A
            // right of -1 copies left.
            if (channels > 1) values[1] = clampVolume(right < 0 ? left : right);
            m_backend->writeValues(c.id, channels, 1, values);
            volumeWanted = false;
        } else if (c.kind == MixerControlKind::Mute) {
            lineHasMute = true;
            if (!muteWanted) continue;
            const int channels = valueChannels(*line, c);
            // The mute value is written to every channel as given, without clamping.
            m_backend->writeValues(c.id, channels, 1,
                                   std::vector<std::uint32_t>(static_cast<std::size_t>(channels),
                                                              static_cast<std::uint32_t>(mute)));
            muteWanted = false;
        }
    }
    // Unlike getVolume, the fallback applies only when the line has no Mute control at all. Only
    // the destination's first list control is used.
    if (muteWanted && conn != -1 && !lineHasMute) {
        const MixerLine& owner = m_destinations[static_cast<std::size_t>(dest)].line;
        const auto list = std::find_if(owner.controls.begin(), owner.controls.end(),
                                       [](const MixerControl& c) { return isListControl(c.kind); });
        if (list != owner.controls.end()) {
            const int item = itemFor(*m_backend, *list, line->lineId);
            const int channels = valueChannels(owner, *list);
            auto values = m_backend->readValues(list->id, channels, itemsOf(*list));
            // No item for this line: the selection is left as it is.
            const std::size_t items = static_cast<std::size_t>(itemsOf(*list));
            if (item >= 0 && values && values->size() >= items * static_cast<std::size_t>(channels)) {
                // Example: a single-select with 3 items, 1 channel, item 2 and mute 1 turns {1, 0,
                // 0} into {0, 0, 1}. A mute of 0 writes all zeros, which the ALSA backend leaves
                // unchanged.
                if (list->kind == MixerControlKind::SingleSelect)
                    std::fill(values->begin(), values->end(), 0u);
                for (std::size_t ch = 0; ch < static_cast<std::size_t>(channels); ++ch)
                    (*values)[ch * items + static_cast<std::size_t>(item)] = static_cast<std::uint32_t>(mute);
                // The result of the write is not checked.
                m_backend->writeValues(list->id, channels, itemsOf(*list), *values);
            }
        }
    }
    return true;
}

}  // namespace kiv::media
