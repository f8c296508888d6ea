/*
 * Runs the video side of a call. prepare() loads a fresh codec. start() builds a receiver and a
 * sender over that shared codec, then opens a camera whose callback feeds the preview and the
 * sender. stop() tears these down, camera first. Each ended call's counters are folded into
 * m_past, so figures() only has to add the running call's counters. prepare() and start() both
 * begin with stop(), so a new call never overlaps the old one.
 */
#include "client/core/VideoCallMedia.h"

#include "client/media/Cameras.h"

namespace kiv::client {

VideoCallMedia::VideoCallMedia(std::string libraryName) : m_libraryName(std::move(libraryName)) {}

VideoCallMedia::~VideoCallMedia() {
    stop();
}

bool VideoCallMedia::prepare() {
    // Ends any running call, so the codec it was using is released before the new one is loaded.
    stop();
    // Loaded afresh for each call; a library that is missing or does not
    // initialise leaves the call without video.
    auto codec = std::make_shared<media::XvidCodec>(m_libraryName);
    if (!codec->init()) {
        // A failed load also drops the previous codec, so a later start() returns false instead of
        // reusing it.
        m_codec.reset();
        return false;
    }
    m_codec = std::move(codec);
    return true;
}

bool VideoCallMedia::start(int driver, TargetSource target, Sender send, Screens screens) {
    stop();
    // Without a successful prepare() there is nothing to encode or decode with.
    if (!m_codec) return false;
    m_receiver = std::make_unique<media::VideoReceiver>(m_codec);
    m_receiver->setFrameHandler(std::move(screens.picture));
    m_receiver->setSizeHandler(std::move(screens.pictureSize));
    m_sender = std::make_unique<media::VideoSender>(
        m_codec,
        [target = std::move(target)]() -> std::optional<media::VideoTarget> {
            // Each time the sender asks, the caller's current target is converted to the media
            // layer's form; nullopt while there is none.
            const auto t = target();
            if (!t) return std::nullopt;
            return media::VideoTarget{t->sessionId.toStdString(), t->host, t->port};
        },
        std::move(send));
    m_camera = media::Cameras::open(driver);
    // When no camera opens, the receiver stays in place, so incoming pictures still show until
    // stop().
    if (!m_camera) return false;
    // A raw pointer is captured; it is valid only because stop() stops the camera's thread before
    // it resets m_sender.
    media::VideoSender* sender = m_sender.get();
    auto preview = std::move(screens.preview);
    const bool started =
        m_camera->start(kWidth, kHeight, kIntervalUs, [sender, preview](const media::VideoFrame& frame) {
            if (preview) preview(frame);
            sender->send(frame);
        });
    if (!started) m_camera.reset();
    return started;
}

void VideoCallMedia::stop() {
    // The camera's thread ends first: nothing uses the sender after this.
    if (m_camera) {
        m_camera->stop();
        m_camera.reset();
    }
    if (m_sender) {
        // Counters are added to the totals before the sender is freed; figures() adds the same
        // fields for a call that is still running.
        const auto c = m_sender->counters();
        m_past.framesSent += c.frames;
        m_past.datagramsSent += c.datagrams;
        m_past.bytesSent += c.bytes;
        m_sender.reset();
    }
    if (m_receiver) {
        m_past.picturesShown += m_receiver->counters().decoded;
        m_receiver.reset();
    }
}

void VideoCallMedia::received(const common::VideoDatagram& datagram) {
    if (m_receiver) m_receiver->received(datagram);
}

CallVideo::Figures VideoCallMedia::figures() const {
    Figures f = m_past;
    if (m_sender) {
        const auto c = m_sender->counters();
        f.framesSent += c.frames;
        f.datagramsSent += c.datagrams;
        f.bytesSent += c.bytes;
    }
    if (m_receiver) f.picturesShown += m_receiver->counters().decoded;
    return f;
}

std::unique_ptr<CallVideo> makeDefaultCallVideo() {
    return std::make_unique<VideoCallMedia>();
}

}  // namespace kiv::client
