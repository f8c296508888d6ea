#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "client/media/VideoFrame.h"
#include "common/Datagrams.h"
#include "common/TextKeys.h"

namespace kiv::client {

// The pictures of the one video call that runs in the client: the camera,
// the video codec, and the stream of "video" datagrams both ways. The call
// service drives it; the implementation lives with the media code.
//
// Called on the GUI thread. The camera's pictures are coded and sent on
// the camera's own thread.
class CallVideo {
  public:
    // Where the call's pictures go, read as one snapshot per picture.
    struct Target {
        QString sessionId;
        QString host;  // numeric IPv4
        quint16 port = 0;
    };
    // Any thread: the current target, or nullopt when there is none.
    using TargetSource = std::function<std::optional<Target>()>;
    // Any thread: sends one datagram.
    using Sender = std::function<void(const QByteArray& datagram, const QString& host, quint16 port)>;
    // Where pictures are shown. `preview` is called on the camera's thread;
    // `picture` and `pictureSize` on the GUI thread.
    struct Screens {
        std::function<void(const media::VideoFrame&)> preview;
        std::function<void(const media::VideoFrame&)> picture;
        std::function<void(int width, int height)> pictureSize;
    };
    struct Figures {
        quint64 framesSent = 0, datagramsSent = 0, bytesSent = 0, picturesShown = 0;
    };

    virtual ~CallVideo() = default;

    // Makes the codec ready for a call (160 by 120). False: it cannot be
    // loaded or started, and the call shows keys::kFailinitCam.
    virtual bool prepare() = 0;
    // Starts camera `driver` (160 by 120, 15 pictures a second) whose
    // pictures are shown in `screens.preview` and sent, and a fresh
    // receiver for the peer's pictures. False when the camera does not
    // start (the receiver runs anyway).
    virtual bool start(int driver, TargetSource target, Sender send, Screens screens) = 0;
    // Stops the camera (its thread has ended when this returns) and the
    // receiver. Does nothing when nothing runs.
    virtual void stop() = 0;
    // A "video" datagram of the running call, from its peer.
    virtual void received(const common::VideoDatagram& datagram) = 0;
    virtual Figures figures() const { return {}; }
};

// The client's video: cameras through V4L2 (or the test sources), XviD
// loaded at run time.
std::unique_ptr<CallVideo> makeDefaultCallVideo();

}  // namespace kiv::client
