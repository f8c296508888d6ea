/*
 * Maps device numbers to ALSA PCM names: the configured default name comes first, then the PCMs
 * from ALSA's name hints for one direction. devices() builds that list, captureDevices() and
 * playbackDevices() pick its direction, and the PcmName functions pick one entry from it. ALSA is
 * asked again on each call, so the numbering follows the devices present at that moment.
 */
#include "client/media/AudioSystem.h"

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <cstring>

namespace kiv::media {

AudioSystem::AudioSystem(QString capturePcm, QString playbackPcm)
    : m_capturePcm(std::move(capturePcm)), m_playbackPcm(std::move(playbackPcm)) {}

QStringList AudioSystem::devices(bool capture) const {
    // The configured name is always index 0, even when the hint query fails, and a hint naming it
    // again is skipped below, so each name appears once.
    QStringList names{capture ? m_capturePcm : m_playbackPcm};
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return names;
    // IOID is "Input", "Output", or missing for a PCM of both directions.
    const char* wanted = capture ? "Input" : "Output";
    for (void** hint = hints; *hint; ++hint) {
        char* name = snd_device_name_get_hint(*hint, "NAME");
        char* ioid = snd_device_name_get_hint(*hint, "IOID");
        // A hint without IOID serves both directions and is kept for either; hints without a NAME
        // are dropped.
        if (name && (!ioid || std::strcmp(ioid, wanted) == 0)) {
            const QString pcm = QString::fromUtf8(name);
            if (!names.contains(pcm)) names.append(pcm);
        }
        std::free(name);
        std::free(ioid);
    }
    snd_device_name_free_hint(hints);
    return names;
}

QStringList AudioSystem::captureDevices() const {
    return devices(true);
}

QStringList AudioSystem::playbackDevices() const {
    return devices(false);
}

QString AudioSystem::capturePcmName(int device) const {
    // Device 0 needs no ALSA query; with names {default, hw:0, hw:1}, device 2 gives hw:1 and
    // device 5 or -1 gives an empty name.
    if (device == 0) return m_capturePcm;
    const QStringList names = captureDevices();
    return device > 0 && device < names.size() ? names.at(device) : QString();
}

QString AudioSystem::playbackPcmName(int device) const {
    if (device == 0) return m_playbackPcm;
    const QStringList names = playbackDevices();
    return device > 0 && device < names.size() ? names.at(device) : QString();
}

}  // namespace kiv::media
