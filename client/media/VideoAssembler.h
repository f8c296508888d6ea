#pragma once

#include <cstdint>

#include "common/Datagrams.h"

namespace kiv::media {

// Puts the fragments of received "video" datagrams back together into
// whole coded frames. The rules, per datagram:
//   - a Width by Height whose picture (3 bytes a pixel) does not fit the
//     304128-byte picture buffer, or with a size of 0: dropped, nothing else
//     happens;
//   - a size other than the last datagram's is reported as a size change,
//     before anything else, whatever becomes of the datagram;
//   - FrameNo 0: the fragment is a whole frame (a partial frame is
//     discarded);
//   - FragmentNo 1: starts a frame of FrameLength bytes (discarding any
//     partial one), complete at once when LastFragment is set;
//   - the next fragment (FragmentNo one more) of the frame being assembled:
//     appended, and the frame complete when LastFragment is set;
//   - anything else (another frame, a gap, a repeat, a fragment after the
//     frame was complete): dropped; a partial frame waits for the next
//     first fragment to replace it;
//   - a fragment that would run past FrameLength: dropped with its frame.
// A frame is handed out once: after completion the assembly starts anew.
//
// Plain C++ on the common library only (no Qt, no codec). Owned by one
// call; one thread at a time.
class VideoAssembler {
  public:
    enum class Outcome { Dropped, Partial, Complete };
    struct Step {
        Outcome outcome = Outcome::Dropped;
        bool sizeChanged = false;  // Width/Height differ from the last datagram's
    };
    struct Counters {
        std::uint64_t datagrams = 0;   // all pushed
        std::uint64_t oversize = 0;    // dropped: picture too large (or empty)
        std::uint64_t unexpected = 0;  // dropped: not the next fragment
        std::uint64_t overruns = 0;    // dropped with their frame: past FrameLength
        std::uint64_t frames = 0;      // completed
    };

    // Takes one datagram by the rules above.
    Step push(const common::VideoDatagram& datagram);

    // After a Complete step: the frame's bytes (FrameLength bytes, or the
    // fragment of a FrameNo 0 datagram) and the size announced by the
    // datagram that completed it. Valid until the next push().
    const common::Bytes& frame() const { return m_frame; }
    int frameWidth() const { return m_frameWidth; }
    int frameHeight() const { return m_frameHeight; }

    // The size of the last datagram taken (0 by 0 before the first).
    int lastWidth() const { return m_lastWidth; }
    int lastHeight() const { return m_lastHeight; }

    const Counters& counters() const { return m_counters; }

  private:
    Step complete(const common::VideoDatagram& datagram, bool sizeChanged);

    common::Bytes m_frame;
    bool m_assembling = false;  // a partial frame waits for its next fragment
    std::int32_t m_frameNo = 0;
    int m_lastFragment = 0;
    std::size_t m_offset = 0;
    int m_frameWidth = 0, m_frameHeight = 0;
    int m_lastWidth = 0, m_lastHeight = 0;
    Counters m_counters;
};

}  // namespace kiv::media
