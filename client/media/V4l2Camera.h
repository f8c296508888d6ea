#pragma once

#include <QString>
#include <atomic>
#include <optional>
#include <thread>

#include "client/media/VideoSource.h"

namespace kiv::media {

// A camera through Video4Linux2, by way of libv4l2, which converts the
// device's own pixel format into BGR24. The capture thread waits for each
// picture with poll() and a short timeout (so stop() is seen quickly),
// turns it bottom-up, scales it to the size asked for when the driver gave
// another, and hands on no more than one picture per interval.
class V4l2Camera : public VideoSource {
  public:
    // What a device node says about itself.
    struct DeviceInfo {
        bool capture = false;  // it captures video (single-planar)
        QString card;          // the card's name
        QString version;       // the driver's version, "major.minor.patch"
    };

    // A camera at the device node `devicePath` ("/dev/video0").
    explicit V4l2Camera(QString devicePath);
    // Stops the capture thread and closes the device.
    ~V4l2Camera() override;

    // Opens the device, asks for BGR24 at width by height and for the
    // interval, and starts the capture thread. False, with the device
    // closed, when the node is missing, is no capture device or refuses
    // BGR24.
    bool start(int width, int height, int intervalUs, FrameHandler onFrame) override;
    void stop() override;

    // Asks the node at `devicePath` what it is; nullopt when it cannot be
    // opened or does not answer. Any thread.
    static std::optional<DeviceInfo> query(const QString& devicePath);

  private:
    void run(int fd, int width, int height, int intervalUs, const FrameHandler& onFrame);

    QString m_path;
    int m_fd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

}  // namespace kiv::media
