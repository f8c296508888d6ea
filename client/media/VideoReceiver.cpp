/*
 * Receives a call's video. received pushes each datagram into the assembler, copies its counters,
 * reports size changes, then decodes each complete non-empty frame at its announced size and times
 * the decode. Both handlers are optional.
 */
#include "client/media/VideoReceiver.h"

#include <chrono>

namespace kiv::media {

VideoReceiver::VideoReceiver(std::shared_ptr<const XvidCodec> codec) : m_decoder(std::move(codec)) {}

void VideoReceiver::received(const common::VideoDatagram& datagram) {
    const VideoAssembler::Step step = m_assembler.push(datagram);
    m_counters.assembly = m_assembler.counters();
    // Fires before the frame outcome is checked, so a size change is reported even when the
    // datagram is dropped.
    if (step.sizeChanged && m_onSize) m_onSize(m_assembler.lastWidth(), m_assembler.lastHeight());
    // An empty complete frame, such as a FrameNo 0 datagram with no bytes, is neither decoded nor
    // counted as undecodable.
    if (step.outcome != VideoAssembler::Outcome::Complete || m_assembler.frame().empty()) return;
    const auto started = std::chrono::steady_clock::now();
    const auto picture =
        m_decoder.decode(m_assembler.frame(), m_assembler.frameWidth(), m_assembler.frameHeight());
    // The time includes decodes that give no picture.
    m_counters.decodeMicroseconds += static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
            .count());
    if (!picture) {
        ++m_counters.undecodable;
        return;
    }
    ++m_counters.decoded;
    if (m_onFrame) m_onFrame(*picture);
}

}  // namespace kiv::media
