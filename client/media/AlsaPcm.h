#pragma once

#include <QString>

#include "client/media/AudioFormat.h"

typedef struct _snd_pcm snd_pcm_t;

namespace kiv::media {

// Opens an ALSA PCM in non-blocking mode for the voice format: interleaved
// S16_LE, one channel, 8000 Hz, with the period and buffer sizes asked for
// (or the nearest the device has). Returns nullptr when any step fails; the
// PCM is then closed again. Used by AudioCapture and AudioPlayback only.
snd_pcm_t* openVoicePcm(const QString& name, bool capture, unsigned long periodFrames, unsigned periods);

// True when `format` is one that the devices take: the voice format.
bool isVoiceFormat(const AudioFormat* format);

}  // namespace kiv::media
