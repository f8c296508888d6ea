#pragma once

#include <memory>
#include <mutex>

#include "client/core/CallVideo.h"
#include "client/media/VideoReceiver.h"
#include "client/media/VideoSender.h"
#include "client/media/VideoSource.h"
#include "client/media/XvidCodec.h"

namespace kiv::client {

// The pictures of a call: a camera from the camera list, a fresh sender
// and receiver (numbering and reassembly of their own) per call, over the
// XviD library, loaded anew for each call as a call start does.
//
// GUI thread, except what the camera's thread does inside the sender.
class VideoCallMedia : public CallVideo {
  public:
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 120;
    static constexpr int kIntervalUs = 66667;  // 15 pictures a second

    // `libraryName`: the XviD library to load (tests name a missing one).
    explicit VideoCallMedia(std::string libraryName = media::XvidCodec::kLibraryName);
    ~VideoCallMedia() override;

    bool prepare() override;
    bool start(int driver, TargetSource target, Sender send, Screens screens) override;
    void stop() override;
    void received(const common::VideoDatagram& datagram) override;
    Figures figures() const override;

  private:
    std::string m_libraryName;
    std::shared_ptr<const media::XvidCodec> m_codec;  // ready after prepare()
    std::unique_ptr<media::VideoSource> m_camera;
    std::unique_ptr<media::VideoSender> m_sender;      // used on the camera's thread while it runs
    std::unique_ptr<media::VideoReceiver> m_receiver;  // GUI thread
    Figures m_past;                                    // of the calls that ended
};

}  // namespace kiv::client
