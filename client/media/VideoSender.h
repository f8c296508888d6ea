#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/media/VideoFrame.h"
#include "client/media/XvidEncoder.h"

namespace kiv::media {

class XvidCodec;

// Where a call's video goes: its session and the peer's media address.
struct VideoTarget {
    std::string sessionId;
    QString host;
    quint16 port = 0;
};

// The sending half of a call's video, one per call, on the capture thread:
// codes each captured picture as a key frame, numbers the coded frames
// from 1, cuts each into "video" datagrams (441 data bytes, 512 bytes at
// most) and hands them, in order, to the send function.
//
// The session and the peer's address can change on the GUI thread while
// pictures are sent (a better path to the peer is found). They are read
// once per frame through `target`, which returns them as one snapshot
// (taken under the caller's lock), so the datagrams of a frame never mix
// an old address with a new session or the other way round.
class VideoSender {
  public:
    // A snapshot of the target, or nullopt when the call has none (the
    // frame is then not sent). Called on the capture thread.
    using TargetSource = std::function<std::optional<VideoTarget>()>;
    // Sends one datagram to host:port. Called on the capture thread.
    using Sender = std::function<void(const QByteArray& datagram, const QString& host, quint16 port)>;

    // Counts since the sender was made; any thread may read them.
    struct Counters {
        std::uint64_t pictures = 0;   // pictures handed to send()
        std::uint64_t skipped = 0;    // not sent: refused, not coded, no target
        std::uint64_t frames = 0;     // coded frames sent
        std::uint64_t datagrams = 0;  // datagrams sent
        std::uint64_t bytes = 0;      // coded bytes sent (without datagram headers)
        std::uint64_t encodeMicroseconds = 0;  // time spent coding
    };

    // Uses `codec` (ready) for a fresh encoder per picture.
    VideoSender(std::shared_ptr<const XvidCodec> codec, TargetSource target, Sender send);

    // Codes and sends one picture. False when nothing was sent: a picture
    // larger than 352 by 288 (at 3 bytes a pixel) or otherwise invalid,
    // nothing coded (also when the encoder could not be made), a coded
    // frame over 65535 bytes, or no target. Capture thread.
    bool send(const VideoFrame& frame);

    // The number the next coded frame will carry.
    std::int32_t nextFrameNo() const { return m_frameNo + 1; }
    Counters counters() const;

  private:
    XvidEncoder m_encoder;
    TargetSource m_target;
    Sender m_send;
    std::int32_t m_frameNo = 0;  // of the last frame sent; capture thread only
    std::atomic<std::uint64_t> m_pictures{0}, m_skipped{0}, m_frames{0}, m_datagrams{0}, m_bytes{0},
        m_encodeUs{0};
};

}  // namespace kiv::media
