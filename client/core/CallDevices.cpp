#include "client/core/CallDevices.h"

#include <QDebug>

#include "client/core/CallAudio.h"
#include "client/core/ClientSettings.h"

namespace kiv::client {

namespace {

// A settings value read as a number; anything else is -1.
int number(const QString& text) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : -1;
}

}  // namespace

CallDevices::CallDevices(ClientSettings& settings, CallAudio& audio) : m_settings(settings), m_audio(audio) {}

QString CallDevices::read(const TextSetting& key, const QString& def) const {
    // The device settings hold for every user of the computer. A settings
    // store that cannot be read counts as "no choice made".
    try {
        return m_settings.read({}, key.name, def);
    } catch (const SettingsError& e) {
        qWarning().noquote() << "The device settings could not be read:" << e.what();
        return def;
    }
}

bool CallDevices::chosenOnce(bool video) const {
    // The wizard stores every line at once; the speakers (or the camera for
    // video) tell whether it ever ended with OK.
    return !read(video ? settings::kCameraDriver : settings::kSpeakerDestination, {}).isEmpty();
}

void CallDevices::readChoice(CallSlot& c, bool camera) const {
    auto setting = [&](const TextSetting& key) { return number(read(key, "-1")); };
    c.micDestination = setting(settings::kMicDestination);
    c.micConnection = setting(settings::kMicConnection);
    c.speakerDestination = setting(settings::kSpeakerDestination);
    c.speakerConnection = setting(settings::kSpeakerConnection);
    if (camera) c.cameraDriver = setting(settings::kCameraDriver);
}

CallDevices::Volumes CallDevices::volumes(const CallSlot& c) {
    Volumes v;
    if (c.micDestination != -1 && c.micConnection != -1)
        v.microphone = m_audio.volume(c.micDestination, c.micConnection);
    if (c.speakerDestination != -1) v.speaker = m_audio.volume(c.speakerDestination, c.speakerConnection);
    return v;
}

void CallDevices::setMicrophoneVolume(const CallSlot& c, int value) {
    m_audio.setVolume(c.micDestination, c.micConnection, value);
}

void CallDevices::setSpeakerVolume(const CallSlot& c, int value) {
    m_audio.setVolume(c.speakerDestination, c.speakerConnection, value);
}

}  // namespace kiv::client
