/*
 * Applies the reassembly rules. push updates the counters and the position in the current frame,
 * and complete ends every successful frame by clearing the assembling flag and recording the size
 * of the datagram that finished it.
 */
#include "client/media/VideoAssembler.h"

#include <algorithm>

#include "client/media/VideoLimits.h"

namespace kiv::media {

VideoAssembler::Step VideoAssembler::push(const common::VideoDatagram& d) {
    ++m_counters.datagrams;
    if (!fitsVideoBuffer(d.width, d.height)) {
        ++m_counters.oversize;
        return {};
    }
    // Oversize datagrams returned above, so they neither change the last size nor report a size
    // change.
    const bool changed = d.width != m_lastWidth || d.height != m_lastHeight;
    m_lastWidth = d.width;
    m_lastHeight = d.height;

    if (d.frameNo == 0) {
        // This replaces any partial frame; complete clears m_assembling.
        m_frame = d.fragment;
        return complete(d, changed);
    }
    if (d.fragmentNo == 1) {
        m_assembling = false;
        if (d.fragment.size() > d.frameLength) {
            ++m_counters.overruns;
            return {Outcome::Dropped, changed};
        }
        // The frame is first zeroed to FrameLength bytes. If the last fragment comes early, the
        // tail stays zero: with FrameLength 1000 and fragments of 400 and 300 bytes, the second
        // one marked last, the frame completes with 300 zero bytes at the end.
        m_frame.assign(d.frameLength, 0);
        std::copy(d.fragment.begin(), d.fragment.end(), m_frame.begin());
        m_frameNo = d.frameNo;
        m_lastFragment = 1;
        m_offset = d.fragment.size();
        m_assembling = true;
        if (d.lastFragment) return complete(d, changed);
        return {Outcome::Partial, changed};
    }
    if (m_assembling && d.frameNo == m_frameNo && d.fragmentNo == m_lastFragment + 1) {
        // m_offset never exceeds m_frame.size(), so this subtraction cannot wrap.
        if (d.fragment.size() > m_frame.size() - m_offset) {
            ++m_counters.overruns;
            m_assembling = false;
            return {Outcome::Dropped, changed};
        }
        std::copy(d.fragment.begin(), d.fragment.end(), m_frame.begin() + static_cast<std::ptrdiff_t>(m_offset));
        ++m_lastFragment;
        m_offset += d.fragment.size();
        if (d.lastFragment) return complete(d, changed);
        return {Outcome::Partial, changed};
    }
    // The partial frame, if any, stays in place but can only be replaced by a new first fragment
    // or a FrameNo 0 datagram.
    ++m_counters.unexpected;
    return {Outcome::Dropped, changed};
}

VideoAssembler::Step VideoAssembler::complete(const common::VideoDatagram& d, bool sizeChanged) {
    m_assembling = false;
    m_frameWidth = d.width;
    m_frameHeight = d.height;
    ++m_counters.frames;
    return {Outcome::Complete, sizeChanged};
}

}  // namespace kiv::media
