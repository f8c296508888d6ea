#pragma once

namespace kiv::media {

// Where decoded sound goes: the playback device (AudioPlayback) in the
// program, a recording stand-in in tests. Called on the GUI thread.
class PlaybackSink {
  public:
    virtual ~PlaybackSink() = default;
    // True while the sink takes sound.
    virtual bool isOpen() const = 0;
    // Queues a copy of `size` bytes of voice-format PCM; never blocks. The
    // sink reports each finished buffer through its own done notification.
    virtual void play(const char* data, int size) = 0;
};

}  // namespace kiv::media
