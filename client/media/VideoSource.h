#pragma once

#include <functional>

#include "client/media/VideoFrame.h"

namespace kiv::media {

// Something that delivers pictures at a steady rate: a camera, a drawn test
// pattern, a file of raw frames. Frames arrive on a thread that the source
// owns (the capture thread), one call of the frame handler per picture,
// never two at once. The handler must not call stop() of its own source.
//
// start() and stop() are called from one controlling thread (the GUI
// thread); the object must be stopped before it is destroyed (the
// implementations' destructors stop it).
class VideoSource {
  public:
    // Receives each picture on the capture thread; the frame is valid for
    // the call (copy it to keep it: the copy is cheap).
    using FrameHandler = std::function<void(const VideoFrame& frame)>;

    virtual ~VideoSource() = default;

    // Starts delivering width by height pictures (bottom-up BGR24), one every
    // intervalUs microseconds, to `onFrame`. False, with no thread started,
    // when the source cannot start (no such device, a size or interval it
    // cannot give, already started).
    virtual bool start(int width, int height, int intervalUs, FrameHandler onFrame) = 0;
    // Stops delivering and joins the capture thread: once it returns the
    // handler is not called again. Does nothing when not started; may be
    // called again.
    virtual void stop() = 0;
};

}  // namespace kiv::media
