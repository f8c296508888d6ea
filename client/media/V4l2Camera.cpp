/*
 * Captures through Video4Linux2 via libv4l2. start opens the node without blocking, checks that it
 * is a capture device, asks for BGR24 and, where possible, the frame interval, and then hands the
 * descriptor to a thread running run. run reads the size the driver settled on and reads whole
 * pictures into one buffer. It paces them on a steady-clock schedule, flips the rows to bottom-up
 * and scales them, then calls the handler on the capture thread. m_fd >= 0 marks a started camera.
 * stop sets the atomic flag, joins the thread and only then closes the descriptor.
 */
#include "client/media/V4l2Camera.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <numeric>
#include <vector>

namespace kiv::media {

namespace {

// How long one wait for a picture lasts before the stop flag is looked at.
constexpr int kPollMs = 50;

// Repeats an ioctl that a signal interrupted.
int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = v4l2_ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

bool isCapture(const v4l2_capability& cap) {
    // When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node; otherwise the device-wide
    // capabilities are used.
    const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    // Capture alone is not enough: read or streaming I/O must also be offered.
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & (V4L2_CAP_READWRITE | V4L2_CAP_STREAMING));
}

QString cardName(const v4l2_capability& cap) {
    // `card` is a fixed array that need not end in a null byte, so strnlen bounds its length.
    return QString::fromUtf8(reinterpret_cast<const char*>(cap.card), static_cast<qsizetype>(strnlen(
                                                                          reinterpret_cast<const char*>(cap.card),
                                                                          sizeof cap.card)))
        .trimmed();
}

}  // namespace

V4l2Camera::V4l2Camera(QString devicePath) : m_path(std::move(devicePath)) {}

V4l2Camera::~V4l2Camera() {
    stop();
}

std::optional<V4l2Camera::DeviceInfo> V4l2Camera::query(const QString& devicePath) {
    const int fd = v4l2_open(devicePath.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    v4l2_capability cap{};
    const bool answered = xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    v4l2_close(fd);
    if (!answered) return std::nullopt;
    DeviceInfo info;
    info.capture = isCapture(cap);
    info.card = cardName(cap);
    // The version is packed one byte per part: 0x050F02 becomes "5.15.2".
    info.version = QStringLiteral("%1.%2.%3")
                       .arg((cap.version >> 16) & 0xFF)
                       .arg((cap.version >> 8) & 0xFF)
                       .arg(cap.version & 0xFF);
    return info;
}

bool V4l2Camera::start(int width, int height, int intervalUs, FrameHandler onFrame) {
    if (m_fd >= 0 || !onFrame || width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF || intervalUs < 1)
        return false;
    const int fd = v4l2_open(m_path.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    v4l2_capability cap{};
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<std::uint32_t>(width);
    format.fmt.pix.height = static_cast<std::uint32_t>(height);
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    // The driver may answer with another format; a different pixel format is refused, while a
    // different size is accepted and scaled in run.
    if (xioctl(fd, VIDIOC_QUERYCAP, &cap) != 0 || !isCapture(cap) || xioctl(fd, VIDIOC_S_FMT, &format) != 0 ||
        format.fmt.pix.pixelformat != V4L2_PIX_FMT_BGR24 || format.fmt.pix.width < 1 ||
        format.fmt.pix.height < 1) {
        v4l2_close(fd);
        return false;
    }
    // The interval as a fraction of a second; a driver that cannot set it
    // still works, and the capture thread drops what comes too soon.
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_G_PARM, &parm) == 0 && (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
        // Reduces intervalUs / 1000000 to lowest terms: 40000 µs has a gcd of 40000 and gives
        // 1/25.
        const int g = std::gcd(intervalUs, 1000000);
        parm.parm.capture.timeperframe.numerator = static_cast<std::uint32_t>(intervalUs / g);
        parm.parm.capture.timeperframe.denominator = static_cast<std::uint32_t>(1000000 / g);
        // The result is ignored; the pacing in run covers a driver that keeps its own rate.
        xioctl(fd, VIDIOC_S_PARM, &parm);
    }
    m_fd = fd;
    m_stop = false;
    // The thread uses `this` for m_stop; the handler is moved into the lambda and lives as long as
    // the thread.
    m_thread = std::thread([this, fd, width, height, intervalUs, onFrame = std::move(onFrame)] {
        run(fd, width, height, intervalUs, onFrame);
    });
    return true;
}

void V4l2Camera::stop() {
    if (m_fd < 0) return;
    m_stop = true;
    // Joining before closing keeps the thread from touching a closed descriptor.
    m_thread.join();
    v4l2_close(m_fd);
    m_fd = -1;
}

void V4l2Camera::run(int fd, int width, int height, int intervalUs, const FrameHandler& onFrame) {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_G_FMT, &format) != 0) return;
    const int w = static_cast<int>(format.fmt.pix.width);
    const int h = static_cast<int>(format.fmt.pix.height);
    // Rows may be padded: the stride is the larger of w * 3 and the driver's bytesperline.
    const qsizetype stride =
        std::max<qsizetype>(static_cast<qsizetype>(w) * 3, static_cast<qsizetype>(format.fmt.pix.bytesperline));
    // The buffer is at least sizeimage, so one read can take a whole picture.
    const qsizetype size = std::max<qsizetype>(stride * h, static_cast<qsizetype>(format.fmt.pix.sizeimage));
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
    const auto interval = std::chrono::microseconds(intervalUs);
    auto due = std::chrono::steady_clock::now();
    while (!m_stop) {
        pollfd p{fd, POLLIN, 0};
        // A timeout returns 0 and loops back, so m_stop is seen within about kPollMs.
        const int ready = poll(&p, 1, kPollMs);
        if (ready < 0 && errno != EINTR) return;
        if (ready <= 0) continue;
        const auto n = v4l2_read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return;  // the device went away; the owner stops us as usual
        }
        // A read shorter than a whole picture is skipped.
        if (n < stride * h) continue;
        const auto now = std::chrono::steady_clock::now();
        if (now < due) continue;  // sooner than the interval: dropped
        due += interval;
        // After falling behind, the schedule restarts from now instead of passing several pictures
        // in a burst. With a 100 ms interval and pictures at 0, 40, 100 and 350 ms: 0 is passed
        // (due 100), 40 is dropped, 100 is passed (due 200), and 350 is passed (due 300 is reset
        // to 350).
        if (due < now) due = now;
        // Top-down rows of `stride` bytes to a bottom-up frame.
        VideoFrame frame{w, h, QByteArray(static_cast<qsizetype>(w) * h * 3, '\0')};
        for (int y = 0; y < h; ++y)
            std::memcpy(frame.bgr.data() + static_cast<qsizetype>(h - 1 - y) * w * 3,
                        buffer.data() + static_cast<qsizetype>(y) * stride, static_cast<std::size_t>(w) * 3);
        // The handler runs on the capture thread, not the caller's.
        onFrame(scaledVideoFrame(frame, width, height));
    }
}

}  // namespace kiv::media
