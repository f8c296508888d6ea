#include "client/core/SoundPlayer.h"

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

}  // namespace kiv::client
