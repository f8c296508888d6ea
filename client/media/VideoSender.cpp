/*
 * Turns each captured picture into one coded key frame and a numbered run of datagrams. send()
 * checks the picture, times the encoder, takes one target snapshot, fragments the coded bytes and
 * passes each datagram to the send function. Atomic counters record every outcome, so counters()
 * can read them from another thread.
 */
#include "client/media/VideoSender.h"

#include <chrono>

#include "common/Datagrams.h"

namespace kiv::media {

VideoSender::VideoSender(std::shared_ptr<const XvidCodec> codec, TargetSource target, Sender send)
    : m_encoder(std::move(codec)), m_target(std::move(target)), m_send(std::move(send)) {}

bool VideoSender::send(const VideoFrame& frame) {
    ++m_pictures;
    // A refused picture is counted before the encoder runs, so m_encodeUs only covers pictures
    // that reached the library.
    if (!frame.isValid() || !fitsVideoBuffer(frame.width, frame.height)) {
        ++m_skipped;
        return false;
    }
    const auto started = std::chrono::steady_clock::now();
    const common::ByteView coded = m_encoder.encode(frame);
    m_encodeUs += static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
            .count());
    // The target is asked for only when something was coded, and only once, so every datagram of
    // this frame carries the same session and address.
    const std::optional<VideoTarget> target = coded.empty() || !m_target ? std::nullopt : m_target();
    if (!target) {
        ++m_skipped;
        return false;
    }
    // The frame number is m_frameNo + 1, but m_frameNo only advances after fragmenting succeeds.
    // After frames 1 to 3 are sent, a failure here leaves the next number at 4.
    const auto datagrams =
        common::fragmentVideoFrame(target->sessionId, m_frameNo + 1, static_cast<std::uint16_t>(frame.width),
                                   static_cast<std::uint16_t>(frame.height), coded);
    if (!datagrams.ok() || datagrams->empty()) {
        ++m_skipped;
        return false;
    }
    ++m_frameNo;
    for (const common::Bytes& d : *datagrams) {
        if (m_send)
            m_send(QByteArray(reinterpret_cast<const char*>(d.data()), static_cast<qsizetype>(d.size())),
                   target->host, target->port);
        ++m_datagrams;
    }
    ++m_frames;
    m_bytes += coded.size();
    return true;
}

VideoSender::Counters VideoSender::counters() const {
    return {m_pictures.load(), m_skipped.load(), m_frames.load(),
            m_datagrams.load(), m_bytes.load(),   m_encodeUs.load()};
}

}  // namespace kiv::media
