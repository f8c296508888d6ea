#include "client/core/SoundPlayer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace kiv::client {

void AlsaSoundPlayer::play(const QString& path) {
    // A detached process: its exit status (no device, bad file) is not waited
    // for, and its complaints are not shown.
    QProcess player;
    player.setProgram("aplay");
    player.setArguments({"-q", path});
    player.setStandardOutputFile(QProcess::nullDevice());
    player.setStandardErrorFile(QProcess::nullDevice());
    player.startDetached();
}

void SoundEffects::play(const QString& path) {
    const QString full = QDir::isAbsolutePath(path) ? path : m_folder + path;
    if (!QFileInfo(full).isFile()) return;
    try {
        m_player->play(full);
    } catch (...) {
        // A sound that cannot be played is silence, nothing more.
    }
}

}  // namespace kiv::client
