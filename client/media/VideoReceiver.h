#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "client/media/VideoAssembler.h"
#include "client/media/VideoFrame.h"
#include "client/media/XvidDecoder.h"

namespace kiv::media {

class XvidCodec;

// The receiving half of a call's video, one per call, on the GUI thread:
// puts the "video" datagrams of the call back into frames (VideoAssembler),
// decodes each complete frame with a decoder of its own and hands the
// picture on. The reassembly state and the last picture size are the
// call's, so a new call starts clean.
class VideoReceiver {
  public:
    // A decoded picture of the announced size (bottom-up BGR24).
    using FrameHandler = std::function<void(const VideoFrame& frame)>;
    // The peer's picture size changed; called on the first datagram of the
    // new size, before its frame is complete (and before its picture).
    using SizeHandler = std::function<void(int width, int height)>;

    struct Counters {
        VideoAssembler::Counters assembly;
        std::uint64_t decoded = 0;       // pictures handed on
        std::uint64_t undecodable = 0;   // complete frames that gave no picture
        std::uint64_t decodeMicroseconds = 0;
    };

    // Decodes with `codec`; a codec that is not ready decodes nothing
    // (frames are still assembled and counted).
    explicit VideoReceiver(std::shared_ptr<const XvidCodec> codec);

    void setFrameHandler(FrameHandler handler) { m_onFrame = std::move(handler); }
    void setSizeHandler(SizeHandler handler) { m_onSize = std::move(handler); }

    // Takes one received datagram of the call.
    void received(const common::VideoDatagram& datagram);

    const Counters& counters() const { return m_counters; }

  private:
    VideoAssembler m_assembler;
    XvidDecoder m_decoder;
    FrameHandler m_onFrame;
    SizeHandler m_onSize;
    Counters m_counters;
};

}  // namespace kiv::media
