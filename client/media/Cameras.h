#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "client/media/VideoSource.h"

namespace kiv::media {

// The capture drivers the program offers, numbered from 0 (at most 10):
// first the V4L2 capture devices (/dev/video0 to /dev/video9 that are
// capture devices, in device order), then the drawn test pattern, then,
// only when one is configured, a file of raw frames. A driver's number is
// its position in list(), also when a device's name cannot be read (it is
// then listed as "Camera N", N its device number).
//
// Static functions over the devices present at the time of the call; the
// file source setting is guarded by a lock, so any thread may call them.
class Cameras {
  public:
    // The descriptions by driver number: a camera's card name, a blank and
    // its driver version ("USB Camera 6.1.0"); "Test pattern"; "Video file
    // NAME" (the file's name without its folder).
    static QStringList list();
    // A stopped source for driver `driver`, or nullptr when there is no
    // such driver (the caller owns the source).
    static std::unique_ptr<VideoSource> open(int driver);

    // Offers a file of raw frames (bottom-up BGR24, width by height each,
    // read in a loop) as the last driver; an empty path withdraws it.
    static void setFileSource(const QString& path, int width, int height);

    // The description of the test pattern driver.
    static QString testPatternName();
};

}  // namespace kiv::media
