/*
 * Plays a raw file as a camera. start opens the file and shares it with the FrameLoop callback,
 * which reads one frame of the constructor's size per tick, rewinds after the last whole frame and
 * scales each frame to the size asked for. stop, which the destructor also calls, stops the loop
 * before dropping its own reference to the file.
 */
#include "client/media/RawFileSource.h"

#include <QFile>

namespace kiv::media {

RawFileSource::RawFileSource(QString path, int width, int height)
    : m_path(std::move(path)), m_width(width), m_height(height) {}

RawFileSource::~RawFileSource() {
    stop();
}

bool RawFileSource::start(int width, int height, int intervalUs, FrameHandler onFrame) {
    // Both the requested size and the file's own frame size must lie between 1 and 65535.
    if (m_loop.running() || !onFrame || width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF ||
        m_width < 1 || m_height < 1 || m_width > 0xFFFF || m_height > 0xFFFF)
        return false;
    // One stored frame, for example 352 × 288 × 3 = 304128 bytes.
    const qint64 frameBytes = static_cast<qint64>(m_width) * m_height * 3;
    // Shared, so the callback holds the file open alongside m_file.
    auto file = std::make_shared<QFile>(m_path);
    if (!file->open(QIODevice::ReadOnly) || file->size() < frameBytes) return false;
    m_file = file;
    const bool started = m_loop.start(
        intervalUs, [file, frameBytes, w = m_width, h = m_height, width, height,
                     onFrame = std::move(onFrame)](std::int64_t) {
            VideoFrame frame{w, h, file->read(frameBytes)};
            if (frame.bgr.size() < frameBytes) {
                // Past the last whole frame: from the start again.
                file->seek(0);
                frame.bgr = file->read(frameBytes);
                // If the read still comes up short after rewinding, the tick passes with no frame.
                if (frame.bgr.size() < frameBytes) return;
            }
            onFrame(scaledVideoFrame(frame, width, height));
        });
    // On failure, the file is closed again so a later start begins clean.
    if (!started) m_file.reset();
    return started;
}

void RawFileSource::stop() {
    m_loop.stop();
    m_file.reset();
}

}  // namespace kiv::media
