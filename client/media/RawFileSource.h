#pragma once

#include <QString>
#include <memory>

#include "client/media/FrameLoop.h"
#include "client/media/VideoSource.h"

class QFile;

namespace kiv::media {

// Plays a file of raw pictures as a camera: successive bottom-up BGR24
// frames of width by height (width * height * 3 bytes each), read one per
// interval and from the start again after the last whole frame. Frames of
// another size than the one asked for in start() are scaled to it.
class RawFileSource : public VideoSource {
  public:
    // A source over the file at `path` holding frames of width by height.
    RawFileSource(QString path, int width, int height);
    // Stops the capture thread.
    ~RawFileSource() override;

    // False when the file cannot be opened or holds no whole frame.
    bool start(int width, int height, int intervalUs, FrameHandler onFrame) override;
    void stop() override;

  private:
    QString m_path;
    int m_width, m_height;
    std::shared_ptr<QFile> m_file;  // open while started; read on the capture thread only
    FrameLoop m_loop;
};

}  // namespace kiv::media
