// The mixer's reading and setting rules over a table of lines and controls,
// and the ALSA mixer of this machine, which has no sound card.
#include <gtest/gtest.h>

#include "MemoryMixerBackend.h"
#include "client/media/AudioMixer.h"

namespace kiv::media {
namespace {

using Backend = test::MemoryMixerBackend;
using Kind = MixerControlKind;

// Builds one control with its per-channel values; uniform and disabled default to false, so a
// two-value control is read per channel.
Backend::Control control(int id, Kind kind, std::vector<std::uint32_t> values, bool uniform = false,
                         bool disabled = false) {
    Backend::Control c;
    c.info.id = id;
    c.info.kind = kind;
    c.info.uniform = uniform;
    c.info.disabled = disabled;
    c.values = std::move(values);
    return c;
}

// Select controls are always uniform and multi-item; each item pairs the line id it selects with a
// name, and values holds one entry per item.
Backend::Control list(int id, Kind kind, std::vector<std::pair<int, QString>> items,
                      std::vector<std::uint32_t> values, bool disabled = false) {
    Backend::Control c = control(id, kind, std::move(values), true, disabled);
    c.info.multiple = true;
    c.info.itemCount = static_cast<int>(items.size());
    for (auto& [lineId, name] : items) c.items.push_back({lineId, name});
    return c;
}

Backend::Line line(int lineId, int channels, QString name, std::vector<Backend::Control> controls) {
    Backend::Line l;
    l.info.lineId = lineId;
    l.info.channels = channels;
    l.info.name = std::move(name);
    l.controls = std::move(controls);
    return l;
}

// Control ids of the card below.
enum : int {
    kSpeakersBands = 1,
    kSpeakersVolume,
    kSpeakersMute,
    kWaveVolume,
    kWaveMute,
    kCdVolume,
    kRecordSelect,
    kMicVolume,
    kLineVolume,
    kLineMute,
    kMixMicVolume,
    kMixSelect,
};
// Selector items name lines by these ids, which must match the lineId of the recording connections
// for a line to find its item.
constexpr int kMicId = 0x2000, kLineInId = 0x2001, kRecCdId = 0x2002;

// Mixer 0: a card with a speakers destination (a multi-band control before
// its volume, which the rules skip) and a recording destination whose
// sources are chosen by a single-select; the microphone has no mute.
// Mixer 1: a recording destination with a multiple-select.
std::unique_ptr<Backend> card() {
    auto b = std::make_unique<Backend>();
    Backend::Mixer m0;
    m0.caps = {QStringLiteral("Acme"), QStringLiteral("Test Card"), 7, QStringLiteral("1.0")};
    // A multi-item volume placed before the real volume: reading and setting must pass over it,
    // and its values {1, 2, 3} must never change.
    Backend::Control bands = control(kSpeakersBands, Kind::Volume, {1, 2, 3});
    bands.info.multiple = true;
    bands.info.itemCount = 3;
    // Speakers: stereo volume and a uniform mute flagged disabled; Wave's mute holds 5 to show any
    // non-zero value reads as muted, CD's volume is mono and disabled, Aux has no controls.
    m0.destinations.push_back(
        {line(0xFFFF0000, 2, "Speakers",
              {bands, control(kSpeakersVolume, Kind::Volume, {40000, 30000}),
               control(kSpeakersMute, Kind::Mute, {0}, true, true)}),
         {line(0x1000, 2, "Wave",
               {control(kWaveVolume, Kind::Volume, {9000}, true), control(kWaveMute, Kind::Mute, {5}, true)}),
          line(0x1001, 1, "CD", {control(kCdVolume, Kind::Volume, {1234}, false, true)}),
          line(0x1002, 2, "Aux", {})}});
    // The single-select starts with only Line In chosen, {0, 1, 0}, so setting the microphone's
    // item shows up as a change in index 0.
    m0.destinations.push_back(
        {line(0xFFFF0001, 2, "Recording",
              {list(kRecordSelect, Kind::SingleSelect,
                    {{kMicId, "Microphone"}, {kLineInId, "Line In"}, {kRecCdId, "CD"}}, {0, 1, 0})}),
         {line(kMicId, 1, "Microphone", {control(kMicVolume, Kind::Volume, {20000}, true)}),
          line(kLineInId, 2, "Line In",
               {control(kLineVolume, Kind::Volume, {100, 200}), control(kLineMute, Kind::Mute, {0}, true)}),
          line(kRecCdId, 2, "CD", {})}});
    Backend::Mixer m1;
    m1.caps = {QStringLiteral("Other"), QStringLiteral("Second Card"), 8, QStringLiteral("2.0")};
    // The multiple-select is flagged disabled and starts with both items set, {1, 1}.
    m1.destinations.push_back(
        {line(0xFFFF0000, 2, "Recording",
              {list(kMixSelect, Kind::MultipleSelect, {{kMicId, "Microphone"}, {kLineInId, "Line In"}},
                    {1, 1}, true)}),
         {line(kMicId, 1, "Microphone", {control(kMixMicVolume, Kind::Volume, {300}, true)}),
          line(kLineInId, 2, "Line In", {})}});
    b->mixers = {m0, m1};
    return b;
}

struct Fixture {
    Backend* backend;
    AudioMixer mixer;
    // backend is declared before mixer, so the raw pointer is taken before the unique_ptr moves
    // into the mixer; the test keeps reading values through it while the mixer owns the backend.
    explicit Fixture(std::unique_ptr<Backend> b = card()) : backend(b.get()), mixer(std::move(b)) {}
    std::vector<std::uint32_t> values(int id) const { return backend->values(id); }
};

TEST(AudioMixerTest, ReadsTheFirstVolumeAndMuteOfALineOrItsSelectorItem) {
    struct Case {
        int dest, conn;
        VolumeReading expected;
        const char* what;
    };
    // dest picks a destination and conn a connection inside it, with -1 meaning the destination
    // line itself; an empty expected value is a default-constructed reading.
    const Case cases[] = {
        {0,
         -1,
         {40000, 30000, 0, true, false, true, false},
         "stereo volume after a skipped multi-item control"},
        {0, 0, {9000, 9000, 1, false, false, false, false}, "uniform volume; any non-zero mute is 1"},
        {0, 1, {1234, 1234, -1, false, true, true, false}, "mono, disabled volume, no mute, no selector"},
        {0, 2, {}, "a line without controls keeps the preset outputs"},
        {1, 0, {20000, 20000, 0, false, false, false, true}, "microphone: mute is its selector item"},
        {1, 1, {100, 200, 0, true, false, false, false}, "own mute wins over the selector"},
        {1, 2, {-1, -1, 0, false, true, false, true}, "selector item only"},
        {1, -1, {}, "the destination itself never looks at its selector"},
    };
    Fixture f;
    for (const Case& c : cases) {
        const auto r = f.mixer.getVolume(c.dest, c.conn);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(*r, c.expected) << c.what;
    }
}

TEST(AudioMixerTest, LinesThatDoNotExistFail) {
    Fixture f;
    // Mixer 0 has destinations 0 and 1 with three connections each, so these pairs fall outside
    // it; -2 is not a valid connection index, only -1 is.
    const std::pair<int, int> missing[] = {{2, -1}, {-1, -1}, {0, 3}, {0, -2}, {5, 0}, {1, 3}};
    for (const auto& [dest, conn] : missing) {
        EXPECT_FALSE(f.mixer.getVolume(dest, conn)) << dest << "," << conn;
        EXPECT_FALSE(f.mixer.setVolume(dest, conn, 100, 100, 1)) << dest << "," << conn;
    }
    // Failed sets must leave the backend unchanged.
    EXPECT_EQ(f.values(kSpeakersVolume), (std::vector<std::uint32_t>{40000, 30000}));
}

TEST(AudioMixerTest, SetsVolumeAndMuteOfALine) {
    struct Case {
        int left, right, mute;
        std::vector<std::uint32_t> volume;
        std::uint32_t muteValue;
        const char* what;
    };
    // Each row sets destination 0 itself; 70000 is clamped to 65535, and the mute is written even
    // though the control is flagged disabled.
    const Case cases[] = {
        {1000, -1, -1, {1000, 1000}, 0, "right -1 takes the left value; mute -1 untouched"},
        {1000, 2000, 1, {1000, 2000}, 1, "both channels and the mute"},
        {-1, 5, 1, {40000, 30000}, 1, "left -1 leaves the volume"},
        {70000, -5, 0, {65535, 65535}, 0, "values clamped to the volume range"},
    };
    for (const Case& c : cases) {
        // A new Fixture per case, so each row starts from the card's initial values.
        Fixture f;
        EXPECT_TRUE(f.mixer.setVolume(0, -1, c.left, c.right, c.mute)) << c.what;
        EXPECT_EQ(f.values(kSpeakersVolume), c.volume) << c.what;
        EXPECT_EQ(f.values(kSpeakersMute), std::vector<std::uint32_t>{c.muteValue}) << c.what;
        EXPECT_EQ(f.values(kSpeakersBands), (std::vector<std::uint32_t>{1, 2, 3}))
            << "multi-item control skipped";
    }
}

TEST(AudioMixerTest, AMuteOfMinusOneLeavesMuteAndSelectionUntouched) {
    Fixture f;
    // Left volume only: the mono microphone's single value becomes 500 and the select keeps {0, 1,
    // 0}.
    EXPECT_TRUE(f.mixer.setVolume(1, 0, 500));
    EXPECT_EQ(f.values(kMicVolume), std::vector<std::uint32_t>{500});
    EXPECT_EQ(f.values(kRecordSelect), (std::vector<std::uint32_t>{0, 1, 0}));
    EXPECT_TRUE(f.mixer.setVolume(1, 1, 700, 800));
    EXPECT_EQ(f.values(kLineMute), std::vector<std::uint32_t>{0});
}

// A microphone without a mute of its own is muted and unmuted through its
// item in the recording destination's single-select: every item is set to 0
// first, so with mute 0 all items end 0, and with mute 1 only its item is 1.
TEST(AudioMixerTest, AMicrophoneWithoutMuteSetsItsItemInTheSingleSelect) {
    Fixture f;
    // Mute 1 clears every item, then sets the microphone's item, index 0: {0, 1, 0} becomes {1, 0,
    // 0}, and reading it back gives mute 1.
    EXPECT_TRUE(f.mixer.setVolume(1, 0, -1, -1, 1));
    EXPECT_EQ(f.values(kRecordSelect), (std::vector<std::uint32_t>{1, 0, 0}));
    EXPECT_EQ(f.mixer.getVolume(1, 0)->mute, 1);
    // Mute 0 clears all items, Line In's included, and the volume is not touched.
    EXPECT_TRUE(f.mixer.setVolume(1, 0, -1, -1, 0));
    EXPECT_EQ(f.values(kRecordSelect), (std::vector<std::uint32_t>{0, 0, 0}));
    EXPECT_EQ(f.values(kMicVolume), std::vector<std::uint32_t>{20000});

    // A line with a mute of its own does not touch the selector.
    f.mixer.setVolume(1, 1, -1, -1, 1);
    EXPECT_EQ(f.values(kLineMute), std::vector<std::uint32_t>{1});
    EXPECT_EQ(f.values(kRecordSelect), (std::vector<std::uint32_t>{0, 0, 0}));
}

TEST(AudioMixerTest, AMultipleSelectChangesOnlyTheLinesItem) {
    Fixture f;
    f.mixer.setMixerId(1);
    // On mixer 1, muting 0 on the microphone clears only its item: {1, 1} becomes {0, 1}, leaving
    // Line In selected.
    EXPECT_TRUE(f.mixer.setVolume(0, 0, -1, -1, 0));
    EXPECT_EQ(f.values(kMixSelect), (std::vector<std::uint32_t>{0, 1}));
    const auto r = f.mixer.getVolume(0, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (VolumeReading{300, 300, 0, false, false, true, true}));
}

TEST(AudioMixerTest, OpensMixerZeroAndSwitchesOnlyToExistingMixers) {
    Fixture f;
    EXPECT_EQ(f.mixer.mixerId(), 0);
    EXPECT_EQ(f.mixer.productName(), "Test Card");
    EXPECT_EQ(f.mixer.manufacturer(), "Acme");
    ASSERT_EQ(f.mixer.destinationCount(), 2);
    EXPECT_EQ(f.mixer.destination(0)->connections.size(), 3u);
    EXPECT_EQ(f.mixer.destination(1)->line.name, "Recording");
    EXPECT_EQ(f.mixer.destination(2), nullptr);

    // Ids outside the two mixers are ignored and the open mixer stays 0.
    for (int ignored : {2, -1, 100}) {
        f.mixer.setMixerId(ignored);
        EXPECT_EQ(f.mixer.mixerId(), 0);
    }
    f.mixer.setMixerId(1);
    EXPECT_EQ(f.mixer.mixerId(), 1);
    EXPECT_EQ(f.mixer.productId(), 8);
    EXPECT_EQ(f.mixer.destinationCount(), 1);
}

TEST(AudioMixerTest, AMixerThatFailsToOpenIsTriedOnceMore) {
    // One failed open followed by a success: two opens in all and mixer 0 in use.
    auto once = card();
    once->failingOpens = 1;
    Fixture retried(std::move(once));
    EXPECT_EQ(retried.mixer.mixerId(), 0);
    EXPECT_EQ(retried.backend->opens, 2);

    auto twice = card();
    twice->failingOpens = 2;
    // After two failures no mixer is open: id -1, no destinations, an empty product name, and
    // reads and sets fail.
    Fixture failed(std::move(twice));
    EXPECT_EQ(failed.mixer.mixerId(), -1);
    EXPECT_EQ(failed.mixer.destinationCount(), 0);
    EXPECT_TRUE(failed.mixer.productName().isEmpty());
    EXPECT_FALSE(failed.mixer.getVolume(0, -1));
    EXPECT_FALSE(failed.mixer.setVolume(0, -1, 1));
}

TEST(AudioMixerTest, LinesThatCannotBeReadAreLeftOutOfTheTree) {
    auto b = card();
    // An unreadable destination is dropped, so Recording moves to index 0; its unreadable Line In
    // connection is dropped too, moving CD to index 1.
    b->mixers[0].destinations[0].line.readable = false;
    b->mixers[0].destinations[1].connections[1].readable = false;
    Fixture f(std::move(b));
    ASSERT_EQ(f.mixer.destinationCount(), 1);
    EXPECT_EQ(f.mixer.destination(0)->line.name, "Recording");
    ASSERT_EQ(f.mixer.destination(0)->connections.size(), 2u);
    EXPECT_EQ(f.mixer.destination(0)->connections[1].name, "CD");
}

// The ALSA mixer on this machine, which has no sound card: no mixer opens,
// and reading and setting fail quietly.
TEST(AlsaMixerTest, WithoutASoundCardNoMixerOpens) {
    // With no backend given the real ALSA mixer is used; with no sound card none opens, so every
    // query below sees id -1.
    AudioMixer mixer;
    EXPECT_EQ(mixer.mixerCount(), 0);
    EXPECT_EQ(mixer.mixerId(), -1);
    EXPECT_EQ(mixer.destinationCount(), 0);
    // Switching to mixer 0 is refused because it does not exist.
    mixer.setMixerId(0);
    EXPECT_EQ(mixer.mixerId(), -1);
    EXPECT_FALSE(mixer.getVolume(0, -1));
    EXPECT_FALSE(mixer.getVolume(1, 0));
    EXPECT_FALSE(mixer.setVolume(0, -1, 30000));
    EXPECT_TRUE(mixer.manufacturer().isEmpty());
}

}  // namespace
}  // namespace kiv::media
