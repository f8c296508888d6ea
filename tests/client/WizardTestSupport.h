#pragma once

// Stand-ins for the set-up wizard's platform: cameras that deliver what a
// test hands them, and a sound card mixer as a table.
#include <QStringList>
#include <memory>

#include "MemoryMixerBackend.h"
#include "client/media/VideoSource.h"
#include "client/ui/TuningWizard.h"

namespace kiv::test {

// What the cameras were asked to do.
struct CameraLog {
    int openedDriver = -1;
    int starts = 0;
    int stops = 0;
    int width = 0, height = 0, intervalUs = 0;
    bool running = false;
    // The running camera's frame handler: a test calls it from a thread of
    // its own, as a capture thread would.
    media::VideoSource::FrameHandler deliver;
};

// A camera that starts when `works` and then waits for the test's frames.
class FakeCamera : public media::VideoSource {
  public:
    FakeCamera(std::shared_ptr<CameraLog> log, bool works) : m_log(std::move(log)), m_works(works) {}
    ~FakeCamera() override { stop(); }
    bool start(int width, int height, int intervalUs, FrameHandler onFrame) override {
        if (!m_works || m_log->running) return false;
        ++m_log->starts;
        m_log->width = width;
        m_log->height = height;
        m_log->intervalUs = intervalUs;
        m_log->deliver = std::move(onFrame);
        m_log->running = true;
        return true;
    }
    void stop() override {
        if (!m_log->running) return;
        ++m_log->stops;
        m_log->running = false;
        m_log->deliver = nullptr;
    }

  private:
    std::shared_ptr<CameraLog> m_log;
    bool m_works;
};

// Cameras named `names` (driver i = names[i]), each starting when `work`.
inline client::TuningWizard::Platform fakeCameras(const QStringList& names, std::shared_ptr<CameraLog> log,
                                                  bool work = true) {
    client::TuningWizard::Platform p;
    p.cameras = [names] { return names; };
    p.openCamera = [names, log, work](int driver) -> std::unique_ptr<media::VideoSource> {
        log->openedDriver = driver;
        if (driver < 0 || driver >= names.size()) return nullptr;
        return std::make_unique<FakeCamera>(log, work);
    };
    p.mixer = std::make_unique<media::test::MemoryMixerBackend>();  // no mixer
    return p;
}

// Control ids of soundCard().
enum WizardCardControl : int {
    kPlaybackVolume = 1,
    kPlaybackMute,
    kPcmVolume,
    kRecordingSelect,
    kLineInVolume,
    kMicVolume,
};

// A card as the ALSA mapping shows it: destination 0 "Playback" (stereo
// volume, muted) with a "PCM" source; destination 1 "Recording" with the
// sources "Line" and "Mic" (mono), recorded from as its multiple-select
// says (the microphone is selected).
inline std::unique_ptr<media::test::MemoryMixerBackend> soundCard() {
    using Backend = media::test::MemoryMixerBackend;
    using Kind = media::MixerControlKind;
    const auto control = [](int id, Kind kind, std::vector<std::uint32_t> values, bool uniform) {
        Backend::Control c;
        c.info.id = id;
        c.info.kind = kind;
        c.info.uniform = uniform;
        c.values = std::move(values);
        return c;
    };
    const auto line = [](int lineId, int channels, QString name, std::vector<Backend::Control> controls) {
        Backend::Line l;
        l.info.lineId = lineId;
        l.info.channels = channels;
        l.info.name = std::move(name);
        l.controls = std::move(controls);
        return l;
    };
    constexpr int kLineId = 0x2000, kMicId = 0x2001;
    Backend::Control select = control(kRecordingSelect, Kind::MultipleSelect, {0, 1}, true);
    select.info.multiple = true;
    select.info.itemCount = 2;
    select.items = {{kLineId, "Line"}, {kMicId, "Mic"}};

    Backend::Mixer card;
    card.caps = {"Test", "Test Card", 1, "1.0"};
    card.destinations.push_back(
        {line(0xFFFF0000, 2, "Playback",
              {control(kPlaybackVolume, Kind::Volume, {40000, 40000}, false),
               control(kPlaybackMute, Kind::Mute, {1}, true)}),
         {line(0x1000, 2, "PCM", {control(kPcmVolume, Kind::Volume, {9000, 9000}, false)})}});
    card.destinations.push_back(
        {line(0xFFFF0001, 2, "Recording", {select}),
         {line(kLineId, 2, "Line", {control(kLineInVolume, Kind::Volume, {100, 100}, false)}),
          line(kMicId, 1, "Mic", {control(kMicVolume, Kind::Volume, {20000}, true)})}});
    auto backend = std::make_unique<Backend>();
    backend->mixers = {card};
    return backend;
}

}  // namespace kiv::test
