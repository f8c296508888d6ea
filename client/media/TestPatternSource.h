#pragma once

#include <cstdint>

#include "client/media/FrameLoop.h"
#include "client/media/VideoSource.h"

namespace kiv::media {

// A camera without a camera: draws colour bars, a box that moves one step
// per frame and the frame's number, paced by the monotonic clock. Lets a
// video call run and be tested on a machine that has no camera.
class TestPatternSource : public VideoSource {
  public:
    TestPatternSource() = default;
    // Stops the capture thread.
    ~TestPatternSource() override;

    bool start(int width, int height, int intervalUs, FrameHandler onFrame) override;
    void stop() override;

    // Picture number `index` (from 0) of the pattern at width by height:
    // eight colour bars over the upper two thirds, a grey ramp below, a
    // black box with a white rim that moves right by width/40 (at least 1)
    // pixels per picture and wraps, and `index` in white digits at the top
    // left. Bottom-up BGR24; pure, so tests can draw what they expect.
    static VideoFrame draw(int width, int height, std::int64_t index);

  private:
    FrameLoop m_loop;
};

}  // namespace kiv::media
