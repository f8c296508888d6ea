/*
 * AlsaSoundPlayer starts one external player process per sound and keeps it in m_running until it
 * ends or fails to start. SoundEffects resolves relative names under the program's folder, skips
 * missing files and repeats within the gap, then hands the path to its player.
 */
#include "client/core/SoundPlayer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

namespace kiv::client {

AlsaSoundPlayer::AlsaSoundPlayer(QStringList command) : m_command(std::move(command)) {}

AlsaSoundPlayer::~AlsaSoundPlayer() {
    for (QProcess* p : m_running) {
        // Disconnecting first keeps done() from running during kill and wait, which would change
        // m_running while it is being iterated.
        p->disconnect();
        p->kill();
        p->waitForFinished(1000);
        delete p;
    }
}

void AlsaSoundPlayer::play(const QString& path) {
    if (m_command.isEmpty() || playing() >= kMaxPlaying) return;
    // The player's exit status (no device, bad file) is not waited for, and
    // its complaints are not shown; its end frees its place.
    auto* player = new QProcess;
    player->setProgram(m_command.first());
    player->setArguments(m_command.mid(1) << path);
    player->setStandardOutputFile(QProcess::nullDevice());
    player->setStandardErrorFile(QProcess::nullDevice());
    const auto done = [this, player] {
        // removeOne returning false makes done() act once, even when two signals report the same
        // end.
        if (!m_running.removeOne(player)) return;
        player->deleteLater();
    };
    // The player is the context object, so the connection goes with it.
    QObject::connect(player, &QProcess::finished, player, done);
    QObject::connect(player, &QProcess::errorOccurred, player, [done](QProcess::ProcessError e) {
        // Only a failed start needs this path; other errors of a started process are followed by
        // finished.
        if (e == QProcess::FailedToStart) done();
    });
    // Added before start, so that a failure reported during start finds it in the list.
    m_running.append(player);
    player->start();
}

SoundEffects::SoundEffects(std::unique_ptr<SoundPlayer> player, QString programFolder)
    : m_player(std::move(player)), m_folder(std::move(programFolder)) {
    // Shared so that the clock lambda keeps the timer alive for as long as it is held.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    m_clock = [started] { return started->elapsed(); };
}

void SoundEffects::play(const QString& path) {
    const QString full = QDir::isAbsolutePath(path) ? path : m_folder + path;
    if (!QFileInfo(full).isFile()) return;
    const qint64 now = m_clock();
    const auto last = m_lastPlayed.constFind(full);
    // Example: a sound played at 500 ms and asked for at 1200 ms is skipped (700 < 1000); the skip
    // leaves the time at 500, so the same sound plays at 1500 ms.
    if (last != m_lastPlayed.constEnd() && now - *last < kSameSoundGapMs) return;
    // Recorded before playing, so a player that throws still counts as having played.
    m_lastPlayed.insert(full, now);
    try {
        m_player->play(full);
    } catch (...) {
        // A sound that cannot be played is silence, nothing more.
    }
}

}  // namespace kiv::client
