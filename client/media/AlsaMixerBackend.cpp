/*
 * Presents one ALSA card as a mixer of numbered destinations, lines and controls. open() attaches
 * to the card and collects its active simple elements. From them it builds a Playback destination
 * around one main output element, and a Recording destination from the capture elements and
 * selectors. Every control's Control record sits in m_controls at the index equal to its id;
 * readValues() and writeValues() use that record to reach the element and its role. Volumes are
 * rescaled between each element's raw range and 0..65535, and a mute reads 1 when the playback
 * switch is off.
 */
#include "client/media/AlsaMixerBackend.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <utility>

namespace kiv::media {

namespace {

// Top of the volume scale the callers see.
constexpr long kScale = 65535;
// Only these two channels are ever addressed; when more are asked for, readValues() repeats the
// ones it read.
constexpr std::array<snd_mixer_selem_channel_id_t, 2> kChannels{SND_MIXER_SCHN_FRONT_LEFT,
                                                                SND_MIXER_SCHN_FRONT_RIGHT};

QString elementName(snd_mixer_elem_t* e) {
    return QString::fromUtf8(snd_mixer_selem_get_name(e));
}

// Clamps into min..max and maps linearly onto 0..kScale; an empty range gives 0. Example: raw 15
// over 0..31 gives 15*65535/31 = 31710.
std::uint32_t toScale(long value, long min, long max) {
    if (max <= min) return 0;
    return static_cast<std::uint32_t>((std::clamp(value, min, max) - min) * kScale / (max - min));
}

// Inverse of toScale, rounded to the nearest raw step; inputs above kScale count as kScale.
// Example: 31710 over 0..31 gives (31710*31+32767)/65535 = 15.
long fromScale(std::uint32_t value, long min, long max) {
    const long v = std::min<long>(value, kScale);
    return min + (v * (max - min) + kScale / 2) / kScale;
}

// An enumerated element that chooses among capture inputs.
bool isCaptureSource(snd_mixer_elem_t* e) {
    return snd_mixer_selem_is_enumerated(e) && snd_mixer_selem_is_enum_capture(e);
}

// The raw range of an element's capture or playback volume.
std::pair<long, long> volumeRange(snd_mixer_elem_t* element, bool capture) {
    long min = 0, max = 0;
    if (capture)
        snd_mixer_selem_get_capture_volume_range(element, &min, &max);
    else
        snd_mixer_selem_get_playback_volume_range(element, &min, &max);
    return {min, max};
}

}  // namespace

AlsaMixerBackend::~AlsaMixerBackend() {
    close();
}

// snd_card_next starts from -1 and sets -1 after the last card; an error also ends the list.
std::vector<int> AlsaMixerBackend::cardNumbers() {
    std::vector<int> cards;
    int card = -1;
    while (snd_card_next(&card) >= 0 && card >= 0) cards.push_back(card);
    return cards;
}

int AlsaMixerBackend::deviceCount() {
    // The cards are counted afresh on each call.
    return static_cast<int>(cardNumbers().size());
}

void AlsaMixerBackend::close() {
    // Clearing m_controls invalidates every control id handed out before.
    m_destinations.clear();
    m_controls.clear();
    m_caps = {};
    if (m_mixer) snd_mixer_close(m_mixer);
    m_mixer = nullptr;
}

int AlsaMixerBackend::addControl(MixerLine& line, Control control, MixerControlKind kind, bool uniform,
                                 const QString& name) {
    // The id is the index into m_controls, which keeps the MixerControl in the line paired with
    // its Control record. List controls report how many items they have.
    const int id = static_cast<int>(m_controls.size());
    MixerControl c;
    c.id = id;
    c.kind = kind;
    c.uniform = uniform;
    c.multiple = isListControl(kind);
    c.itemCount = c.multiple ? static_cast<int>(control.listItems.size()) : 0;
    c.name = name;
    line.controls.push_back(c);
    m_controls.push_back(std::move(control));
    return id;
}

// Capture lines get only a volume control; playback lines get a volume and a mute. A control is
// uniform when the element is mono or its channels are joined.
MixerLine AlsaMixerBackend::elementLine(snd_mixer_elem_t* e, int lineId, bool capture) {
    MixerLine line;
    line.lineId = lineId;
    line.name = elementName(e);
    const bool mono = capture ? snd_mixer_selem_is_capture_mono(e) : snd_mixer_selem_is_playback_mono(e);
    line.channels = mono ? 1 : 2;
    if (capture) {
        if (snd_mixer_selem_has_capture_volume(e))
            addControl(line, {Role::CaptureVolume, e, {}, {}}, MixerControlKind::Volume,
                       mono || snd_mixer_selem_has_capture_volume_joined(e), line.name + " Volume");
        return line;
    }
    if (snd_mixer_selem_has_playback_volume(e))
        addControl(line, {Role::PlaybackVolume, e, {}, {}}, MixerControlKind::Volume,
                   mono || snd_mixer_selem_has_playback_volume_joined(e), line.name + " Volume");
    if (snd_mixer_selem_has_playback_switch(e))
        addControl(line, {Role::PlaybackMute, e, {}, {}}, MixerControlKind::Mute,
                   mono || snd_mixer_selem_has_playback_switch_joined(e), line.name + " Mute");
    return line;
}

bool AlsaMixerBackend::open(int id) {
    close();
    const std::vector<int> cards = cardNumbers();
    if (id < 0 || id >= static_cast<int>(cards.size())) return false;
    // id counts cards in enumeration order and is not a card number: with cards 0 and 2, id 1
    // opens hw:2.
    const QByteArray device = "hw:" + QByteArray::number(cards[static_cast<std::size_t>(id)]);
    if (snd_mixer_open(&m_mixer, 0) < 0) {
        m_mixer = nullptr;
        return false;
    }
    if (snd_mixer_attach(m_mixer, device.constData()) < 0 ||
        snd_mixer_selem_register(m_mixer, nullptr, nullptr) < 0 || snd_mixer_load(m_mixer) < 0) {
        // close() releases the mixer handle that was already opened.
        close();
        return false;
    }

    snd_ctl_t* ctl = nullptr;
    // Card names are optional: if the control device cannot be opened they stay empty and open()
    // still succeeds.
    if (snd_ctl_open(&ctl, device.constData(), 0) >= 0) {
        snd_ctl_card_info_t* info = nullptr;
        snd_ctl_card_info_alloca(&info);
        if (snd_ctl_card_info(ctl, info) >= 0) {
            m_caps.manufacturer = QString::fromUtf8(snd_ctl_card_info_get_driver(info));
            m_caps.productName = QString::fromUtf8(snd_ctl_card_info_get_name(info));
        }
        snd_ctl_close(ctl);
    }
    m_caps.productId = cards[static_cast<std::size_t>(id)];
    m_caps.driverVersion = QString::fromUtf8(snd_asoundlib_version());

    std::vector<snd_mixer_elem_t*> elements;
    // Only active elements are used; their pointers belong to m_mixer and are released by close().
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(m_mixer); e; e = snd_mixer_elem_next(e))
        if (snd_mixer_selem_is_active(e)) elements.push_back(e);

    // Playback: the main output element is the destination line.
    snd_mixer_elem_t* main = nullptr;
    // The name order is the outer loop, so Master wins over PCM whatever order the card lists them
    // in; !main keeps the first match.
    for (const char* name : {"Master", "PCM", "Speaker", "Headphone"}) {
        for (snd_mixer_elem_t* e : elements)
            if (!main && snd_mixer_selem_has_playback_volume(e) && elementName(e) == QLatin1String(name))
                main = e;
    }
    // Without any of those names, the first element with playback volume serves. With none at all
    // there is no Playback destination, and Recording becomes destination 0.
    for (snd_mixer_elem_t* e : elements)
        if (!main && snd_mixer_selem_has_playback_volume(e)) main = e;
    if (main) {
        Destination playback;
        playback.line = elementLine(main, 0, false);
        playback.line.name = QStringLiteral("Playback");
        for (snd_mixer_elem_t* e : elements) {
            // Enumerated elements are skipped; the main element's own controls are already on the
            // destination line.
            if (e == main || snd_mixer_selem_is_enumerated(e)) continue;
            if (!snd_mixer_selem_has_playback_volume(e) && !snd_mixer_selem_has_playback_switch(e)) continue;
            const int source = static_cast<int>(playback.connections.size());
            // Playback connection ids are 0x10000 plus their position and recording ones 0x20000
            // plus theirs, which keeps them apart from the destination ids 0 and 1.
            playback.connections.push_back(elementLine(e, 0x10000 + source, false));
        }
        playback.line.connectionCount = static_cast<int>(playback.connections.size());
        m_destinations.push_back(std::move(playback));
    }

    // Recording: sources with capture volume or switch, and the selectors.
    Destination recording;
    recording.line.lineId = 1;
    recording.line.name = QStringLiteral("Recording");
    Control switches{Role::CaptureSwitches, nullptr, {}, {}};
    snd_mixer_elem_t* sourceSelector = nullptr;
    for (snd_mixer_elem_t* e : elements) {
        if (isCaptureSource(e)) {
            // Only the first capture selector becomes a control; any others are left out entirely.
            if (!sourceSelector) sourceSelector = e;
            continue;
        }
        if (!snd_mixer_selem_has_capture_volume(e) && !snd_mixer_selem_has_capture_switch(e)) continue;
        const int source = static_cast<int>(recording.connections.size());
        MixerLine line = elementLine(e, 0x20000 + source, true);
        // Each source with a capture switch becomes one item of a single MultipleSelect control,
        // in connection order, carrying the line's id.
        if (snd_mixer_selem_has_capture_switch(e)) {
            switches.items.push_back(e);
            switches.listItems.push_back({line.lineId, line.name});
        }
        recording.connections.push_back(std::move(line));
    }
    if (sourceSelector) {
        Control selector{Role::CaptureSource, sourceSelector, {}, {}};
        const int count = snd_mixer_selem_get_enum_items(sourceSelector);
        for (int i = 0; i < count; ++i) {
            std::array<char, 64> name{};
            // At most 63 bytes are written into a zeroed array, so the name stays terminated.
            snd_mixer_selem_get_enum_item_name(sourceSelector, static_cast<unsigned>(i), name.size() - 1,
                                               name.data());
            const QString itemName = QString::fromUtf8(name.data());
            // The source line of the same name (or whose name starts with
            // it: "Mic" for "Mic Boost"); a choice with no such line stands
            // for no line.
            int lineId = -1 - i;
            for (const MixerLine& line : recording.connections)
                if (line.name.compare(itemName, Qt::CaseInsensitive) == 0 ||
                    line.name.startsWith(itemName + QLatin1Char(' '), Qt::CaseInsensitive)) {
                    lineId = line.lineId;
                    break;
                }
            selector.listItems.push_back({lineId, itemName});
        }
        // A selector with no items adds no control.
        if (count > 0)
            addControl(recording.line, std::move(selector), MixerControlKind::SingleSelect, true,
                       elementName(sourceSelector));
    }
    if (!switches.items.empty())
        addControl(recording.line, std::move(switches), MixerControlKind::MultipleSelect, true,
                   QStringLiteral("Capture Switches"));
    recording.line.connectionCount = static_cast<int>(recording.connections.size());
    // Recording is listed only when it has a source or a control.
    if (recording.line.connectionCount > 0 || !recording.line.controls.empty())
        m_destinations.push_back(std::move(recording));
    // Succeeds even when the card offered no destination at all.
    return true;
}

std::optional<MixerLine> AlsaMixerBackend::destination(int dest) {
    if (dest < 0 || dest >= destinationCount()) return std::nullopt;
    return m_destinations[static_cast<std::size_t>(dest)].line;
}

std::optional<MixerLine> AlsaMixerBackend::connection(int dest, int source) {
    if (dest < 0 || dest >= destinationCount()) return std::nullopt;
    const auto& connections = m_destinations[static_cast<std::size_t>(dest)].connections;
    if (source < 0 || source >= static_cast<int>(connections.size())) return std::nullopt;
    return connections[static_cast<std::size_t>(source)];
}

std::optional<std::vector<MixerListItem>> AlsaMixerBackend::listItems(int controlId) {
    if (controlId < 0 || controlId >= static_cast<int>(m_controls.size())) return std::nullopt;
    const Control& c = m_controls[static_cast<std::size_t>(controlId)];
    if (c.role != Role::CaptureSource && c.role != Role::CaptureSwitches) return std::nullopt;
    return c.listItems;
}

std::optional<std::vector<std::uint32_t>> AlsaMixerBackend::readValues(int controlId, int channels,
                                                                       int items) {
    // Returns channels × max(items, 1) values; a bad id or fewer than one channel gives nullopt.
    if (controlId < 0 || controlId >= static_cast<int>(m_controls.size()) || channels < 1)
        return std::nullopt;
    const Control& c = m_controls[static_cast<std::size_t>(controlId)];
    std::vector<std::uint32_t> values;
    switch (c.role) {
        case Role::PlaybackVolume:
        case Role::CaptureVolume: {
            const bool capture = c.role == Role::CaptureVolume;
            const auto [min, max] = volumeRange(c.element, capture);
            for (int ch = 0; ch < std::min<int>(channels, kChannels.size()); ++ch) {
                long v = 0;
                const int err = capture ? snd_mixer_selem_get_capture_volume(c.element, kChannels[ch], &v)
                                        : snd_mixer_selem_get_playback_volume(c.element, kChannels[ch], &v);
                if (err < 0) return std::nullopt;
                values.push_back(toScale(v, min, max));
            }
            break;
        }
        case Role::PlaybackMute:
            for (int ch = 0; ch < std::min<int>(channels, kChannels.size()); ++ch) {
                int on = 0;
                if (snd_mixer_selem_get_playback_switch(c.element, kChannels[ch], &on) < 0)
                    return std::nullopt;
                // The switch is on when sound plays, so mute is its inverse.
                values.push_back(on ? 0 : 1);
            }
            break;
        case Role::CaptureSource: {
            unsigned selected = 0;
            // The choice is read from the left channel only; the values hold 1 at the chosen item
            // and 0 elsewhere.
            if (snd_mixer_selem_get_enum_item(c.element, SND_MIXER_SCHN_FRONT_LEFT, &selected) < 0)
                return std::nullopt;
            for (int i = 0; i < static_cast<int>(c.listItems.size()); ++i)
                values.push_back(static_cast<unsigned>(i) == selected ? 1 : 0);
            break;
        }
        case Role::CaptureSwitches:
            for (snd_mixer_elem_t* e : c.items) {
                int on = 0;
                if (snd_mixer_selem_get_capture_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &on) < 0)
                    return std::nullopt;
                values.push_back(on ? 1 : 0);
            }
            break;
    }
    // Channels the element does not have read as the first one.
    const std::size_t wanted =
        static_cast<std::size_t>(channels) * static_cast<std::size_t>(std::max(items, 1));
    const std::size_t have = values.size();
    if (have == 0) return std::nullopt;
    for (std::size_t i = have; i < wanted; ++i) values.push_back(values[i % have]);
    values.resize(wanted);
    return values;
}

bool AlsaMixerBackend::writeValues(int controlId, int channels, int items,
                                   const std::vector<std::uint32_t>& values) {
    if (controlId < 0 || controlId >= static_cast<int>(m_controls.size()) || channels < 1) return false;
    const std::size_t perChannel = static_cast<std::size_t>(std::max(items, 1));
    // values must hold at least channels × items entries; any beyond that are ignored.
    if (values.size() < static_cast<std::size_t>(channels) * perChannel) return false;
    const Control& c = m_controls[static_cast<std::size_t>(controlId)];
    switch (c.role) {
        case Role::PlaybackVolume:
        case Role::CaptureVolume: {
            const bool capture = c.role == Role::CaptureVolume;
            const auto [min, max] = volumeRange(c.element, capture);
            // With one channel, every channel of the element is set to the same level.
            if (channels == 1)
                return (capture ? snd_mixer_selem_set_capture_volume_all(c.element,
                                                                         fromScale(values[0], min, max))
                                : snd_mixer_selem_set_playback_volume_all(
                                      c.element, fromScale(values[0], min, max))) >= 0;
            bool ok = true;
            for (int ch = 0; ch < std::min<int>(channels, kChannels.size()); ++ch) {
                const long v = fromScale(values[static_cast<std::size_t>(ch)], min, max);
                // Every channel is tried even after a failure; ok reports whether all of them
                // succeeded.
                ok = (capture ? snd_mixer_selem_set_capture_volume(c.element, kChannels[ch], v)
                              : snd_mixer_selem_set_playback_volume(c.element, kChannels[ch], v)) >= 0 &&
                     ok;
            }
            return ok;
        }
        case Role::PlaybackMute:
            if (channels == 1)
                return snd_mixer_selem_set_playback_switch_all(c.element, values[0] ? 0 : 1) >= 0;
            for (int ch = 0; ch < std::min<int>(channels, kChannels.size()); ++ch)
                if (snd_mixer_selem_set_playback_switch(c.element, kChannels[ch],
                                                        values[static_cast<std::size_t>(ch)] ? 0 : 1) < 0)
                    return false;
            return true;
        case Role::CaptureSource: {
            // Only the first channel's block is examined, and its first nonzero entry is the
            // choice. Example: [0,1,0] chooses item 1.
            const auto selected = std::find_if(values.begin(), values.begin() + static_cast<long>(perChannel),
                                               [](std::uint32_t v) { return v != 0; });
            if (selected == values.begin() + static_cast<long>(perChannel)) return true;  // none: unchanged
            const unsigned item = static_cast<unsigned>(selected - values.begin());
            for (snd_mixer_selem_channel_id_t ch = SND_MIXER_SCHN_FRONT_LEFT; ch <= SND_MIXER_SCHN_LAST;
                 ch = static_cast<snd_mixer_selem_channel_id_t>(ch + 1)) {
                // The chosen item is set on each channel the element has for capture.
                if (snd_mixer_selem_has_capture_channel(c.element, ch))
                    snd_mixer_selem_set_enum_item(c.element, ch, item);
            }
            return true;
        }
        case Role::CaptureSwitches: {
            bool ok = true;
            // Each source's switch takes its value from the first channel's block, the same for
            // all of that element's channels; every source is tried.
            for (std::size_t i = 0; i < c.items.size() && i < perChannel; ++i)
                ok = snd_mixer_selem_set_capture_switch_all(c.items[i], values[i] ? 1 : 0) >= 0 && ok;
            return ok;
        }
    }
    // Reached only for a role that the switch above does not handle.
    return false;
}

}  // namespace kiv::media
