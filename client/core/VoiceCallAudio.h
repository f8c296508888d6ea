#pragma once

#include <memory>

#include "client/core/CallAudio.h"
#include "client/media/AudioCapture.h"
#include "client/media/AudioMixer.h"
#include "client/media/AudioPlayback.h"
#include "client/media/AudioSystem.h"
#include "client/media/VoiceChannel.h"

namespace kiv::client {

// The sound of a call over the program's audio devices: the first capture
// and playback devices of an media::AudioSystem, a fresh media::VoiceChannel (G.729A
// codec state) per call, and mixer 0 for the volume sliders.
//
// GUI thread only. The devices' own threads report through queued calls,
// so no device I/O ever blocks the caller.
class VoiceCallAudio : public CallAudio {
  public:
    // Devices of `system`, which must outlive this object; the mixer over
    // ALSA's first card, when there is one.
    explicit VoiceCallAudio(std::shared_ptr<media::AudioSystem> system);
    ~VoiceCallAudio() override;

    Opened start(const QString& sessionId, Sender send) override;
    void stop() override;
    void received(const common::AudioDatagram& datagram) override;
    std::optional<int> volume(int destination, int connection) override;
    void setVolume(int destination, int connection, int value) override;
    Figures figures() const override;
    media::AudioSystem* devices() override { return m_system.get(); }

  private:
    void addCounters();

    std::shared_ptr<media::AudioSystem> m_system;
    media::AudioCapture m_capture;
    media::AudioPlayback m_playback;
    media::AudioMixer m_mixer;
    std::unique_ptr<media::VoiceChannel> m_channel;  // the running call's, or null
    Figures m_figures;                               // of the calls that ended
    quint64 m_captured = 0;                          // capture buffers of all calls
};

}  // namespace kiv::client
