/*
 * Opens an ALSA PCM set up for the voice format and checks a given format against it. openVoicePcm
 * opens the device non-blocking, then applies the hardware parameters in one chain that stops at
 * the first failure. isVoiceFormat compares the whole struct field by field.
 */
#include "client/media/AlsaPcm.h"

#include <alsa/asoundlib.h>

namespace kiv::media {

snd_pcm_t* openVoicePcm(const QString& name, bool capture, unsigned long periodFrames, unsigned periods) {
    // An empty name never reaches ALSA.
    if (name.isEmpty()) return nullptr;
    snd_pcm_t* pcm = nullptr;
    const QByteArray pcmName = name.toUtf8();
    if (snd_pcm_open(&pcm, pcmName.constData(), capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                     SND_PCM_NONBLOCK) < 0)
        return nullptr;
    snd_pcm_hw_params_t* hw = nullptr;
    // The parameter block lives on this function's stack and is freed when it returns.
    snd_pcm_hw_params_alloca(&hw);
    unsigned rate = kVoiceFormat.samplesPerSecond;
    snd_pcm_uframes_t period = periodFrames;
    // The requested buffer is periods whole periods, e.g. 80 frames × 3 = 240 frames, before the
    // device rounds it.
    snd_pcm_uframes_t buffer = periodFrames * periods;
    // The "near" setters may change period and buffer to what the device allows, and those values
    // are not passed back. Resampling is enabled so that a device without native 8000 Hz support
    // is still accepted.
    const bool ok = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
                    snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
                    snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) >= 0 &&
                    snd_pcm_hw_params_set_channels(pcm, hw, kVoiceFormat.channels) >= 0 &&
                    snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) >= 0 &&
                    snd_pcm_hw_params_set_rate(pcm, hw, rate, 0) >= 0 &&
                    snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr) >= 0 &&
                    snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) >= 0 &&
                    snd_pcm_hw_params(pcm, hw) >= 0 && snd_pcm_prepare(pcm) >= 0;
    if (!ok) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

bool isVoiceFormat(const AudioFormat* format) {
    // A null pointer is refused before it is dereferenced.
    return format && *format == kVoiceFormat;
}

}  // namespace kiv::media
