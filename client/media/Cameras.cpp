/*
 * Builds the numbered driver list anew on every call: the /dev/video capture nodes present, then
 * the test pattern, then the raw-frame file when setFileSource has given one. list() and open()
 * both call drivers(), so a number taken from list() opens the same driver only while the devices
 * and the file setting stay the same between the two calls. The file setting is a global behind a
 * mutex, copied out before any device is probed, so probing runs without holding the lock.
 */
#include "client/media/Cameras.h"

#include <QFileInfo>
#include <vector>

#include "client/media/RawFileSource.h"
#include "client/media/TestPatternSource.h"
#include "client/media/V4l2Camera.h"
#include "common/Mutex.h"
#include "common/MutexLock.h"

namespace kiv::media {

namespace {

constexpr int kMaxDrivers = 10;

struct FileSetting {
    QString path;
    int width = 0, height = 0;
};

// Shared by every thread that calls the static functions; it is read and written only under
// g_fileMutex.
common::Mutex g_fileMutex;
FileSetting g_file GUARDED_BY(g_fileMutex);

enum class Kind { Camera, Pattern, File };

struct Driver {
    Kind kind;
    QString name;
    QString path;  // the device node or the file
    int width = 0, height = 0;
};

std::vector<Driver> drivers() {
    FileSetting file;
    {
        common::MutexLock lock(g_fileMutex);
        file = g_file;
    }
    // Places kept free for the pattern and the optional file, so the list stays within
    // kMaxDrivers: with a file set, at most 8 cameras fit, giving 10 entries.
    const int extras = file.path.isEmpty() ? 1 : 2;
    std::vector<Driver> out;
    for (int n = 0; n < kMaxDrivers && static_cast<int>(out.size()) < kMaxDrivers - extras; ++n) {
        const QString node = QStringLiteral("/dev/video%1").arg(n);
        if (!QFileInfo::exists(node)) continue;
        const auto info = V4l2Camera::query(node);
        // Only a node that answers and says it cannot capture is dropped; a node that gives no
        // answer (nullopt) stays in the list.
        if (info && !info->capture) continue;  // metadata, output and other nodes
        // A node that does not answer (busy, no permission) keeps its place
        // under a name of its own, so that driver numbers stay put.
        QString name = QStringLiteral("Camera %1").arg(n);
        if (info && !info->card.isEmpty()) name = info->card + QLatin1Char(' ') + info->version;
        out.push_back({Kind::Camera, name, node});
    }
    out.push_back({Kind::Pattern, Cameras::testPatternName(), {}});
    if (!file.path.isEmpty())
        out.push_back({Kind::File, QStringLiteral("Video file ") + QFileInfo(file.path).fileName(), file.path,
                       file.width, file.height});
    return out;
}

}  // namespace

QString Cameras::testPatternName() {
    return QStringLiteral("Test pattern");
}

QStringList Cameras::list() {
    QStringList names;
    for (const Driver& d : drivers()) names << d.name;
    return names;
}

std::unique_ptr<VideoSource> Cameras::open(int driver) {
    const auto all = drivers();
    if (driver < 0 || driver >= static_cast<int>(all.size())) return nullptr;
    const Driver& d = all[static_cast<std::size_t>(driver)];
    switch (d.kind) {
        case Kind::Camera:
            return std::make_unique<V4l2Camera>(d.path);
        case Kind::Pattern:
            return std::make_unique<TestPatternSource>();
        case Kind::File:
            return std::make_unique<RawFileSource>(d.path, d.width, d.height);
    }
    // Reached only for a kind value outside the three enumerators.
    return nullptr;
}

void Cameras::setFileSource(const QString& path, int width, int height) {
    common::MutexLock lock(g_fileMutex);
    // An empty path removes the file driver from the next list, which can shift no other driver's
    // number since the file comes last.
    g_file = {path, width, height};
}

}  // namespace kiv::media
