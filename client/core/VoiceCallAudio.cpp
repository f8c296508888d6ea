#include "client/core/VoiceCallAudio.h"

#include "client/media/AudioFormat.h"

namespace kiv::client {

VoiceCallAudio::VoiceCallAudio(std::shared_ptr<media::AudioSystem> system)
    : m_system(std::move(system)), m_capture(*m_system), m_playback(*m_system) {
    m_capture.setDataHandler([this](const QByteArray& pcm) {
        ++m_captured;
        if (m_channel) m_channel->captured(pcm);
    });
    // Buffers the device returns after a call ended count for nobody.
    m_playback.setDoneHandler([this] {
        if (m_channel) m_channel->playbackDone();
    });
}

VoiceCallAudio::~VoiceCallAudio() {
    stop();
}

CallAudio::Opened VoiceCallAudio::start(const QString& sessionId, Sender send) {
    stop();
    // The texts of "audio" datagrams are the session id only: a GUID, the
    // same bytes in every code page.
    m_channel = std::make_unique<media::VoiceChannel>(sessionId.toStdString(), common::CodePage::utf8(),
                                                      std::move(send));
    Opened opened;
    opened.capture = m_capture.open(&media::kVoiceFormat, 0);
    opened.playback = m_playback.open(&media::kVoiceFormat, 0);
    return opened;
}

void VoiceCallAudio::stop() {
    m_capture.close();
    m_playback.close();
    if (m_channel) {
        addCounters();
        m_channel.reset();
    }
}

void VoiceCallAudio::received(const common::AudioDatagram& datagram) {
    if (m_channel) m_channel->received(datagram, &m_playback);
}

std::optional<int> VoiceCallAudio::volume(int destination, int connection) {
    const auto reading = m_mixer.getVolume(destination, connection);
    if (!reading || reading->left < 0) return std::nullopt;
    return reading->left;
}

void VoiceCallAudio::setVolume(int destination, int connection, int value) {
    // A line that does not exist is no error for the sliders. Moving a
    // slider unmutes its line; but where the line's "mute" is its item in
    // the recording selector, 0 would mean "do not record from it", so the
    // selection is left as it is.
    const auto reading = m_mixer.getVolume(destination, connection);
    const int mute = reading && reading->muteIsSelection ? -1 : 0;
    m_mixer.setVolume(destination, connection, value, -1, mute);
}

void VoiceCallAudio::addCounters() {
    const media::VoiceChannel::Counters& c = m_channel->counters();
    m_figures.sent += c.sent;
    m_figures.received += c.received;
    m_figures.played += c.played;
    m_figures.dropped += c.droppedFull;
}

CallAudio::Figures VoiceCallAudio::figures() const {
    Figures f = m_figures;
    f.captured = m_captured;
    if (m_channel) {
        const media::VoiceChannel::Counters& c = m_channel->counters();
        f.sent += c.sent;
        f.received += c.received;
        f.played += c.played;
        f.dropped += c.droppedFull;
    }
    return f;
}

std::unique_ptr<CallAudio> makeDefaultCallAudio() {
    return std::make_unique<VoiceCallAudio>(std::make_shared<media::AudioSystem>());
}

}  // namespace kiv::client
