#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <map>
#include <set>
#include <memory>

#include "client/core/Connection.h"

class QSocketNotifier;

namespace kiv::client {

// Where a transfer goes: the server's FTP relay, the credentials of the
// signed-in user (already in the wire code page), and the SOCKS proxy of the
// TCP connection when it uses one.
struct FtpTarget {
    QString host;
    quint16 port = 0;
    QByteArray user, password;
    ProxySettings proxy;
};

// One FTP operation at a time against the relay: store a file, fetch one
// (from an offset into a partial file), or ask a file's size. Passive and
// binary, through libcurl's multi interface driven by the Qt event loop (a
// socket notifier per socket, a timer for libcurl's time-outs), so the GUI
// thread never blocks and never runs a nested loop. The control connection
// is kept between operations of the same object and reused.
//
// Connecting and logging in give up after 15 s; a transfer that moves
// nothing for 60 s fails. GUI thread only.
class FtpTransfer : public QObject {
    Q_OBJECT
  public:
    enum class Outcome { Done, ConnectFailed, NotFound, Failed, Aborted };

    explicit FtpTransfer(QObject* parent = nullptr);
    ~FtpTransfer() override;

    // Stores the local file under `remoteName`. started(total) then
    // progress(bytes sent) then finished().
    void upload(const FtpTarget& target, const QString& localPath, const QString& remoteName);
    // Fetches `remoteName` into `localPath`, writing from `resumeFrom` on
    // (the bytes before it are kept and not fetched again).
    void download(const FtpTarget& target, const QString& remoteName, const QString& localPath, qint64 resumeFrom);
    // Asks the size of `remoteName`; finished() carries it.
    void querySize(const FtpTarget& target, const QString& remoteName);
    // Stops the running operation: finished(Aborted) follows.
    void abort();

    bool isRunning() const { return m_running; }
    // Bytes moved by the running or last operation.
    qint64 bytesMoved() const { return m_moved; }
    // The longest the event loop was held by one step of libcurl (ms).
    double longestStepMs() const { return m_longestStepMs; }

  signals:
    void started(qint64 total);
    void progress(qint64 bytesMoved);
    // `size`: the file's size for querySize(); `error`: libcurl's words.
    void finished(kiv::client::FtpTransfer::Outcome outcome, qint64 size, const QString& error);

  private:
    struct Curl;
    void begin(const FtpTarget& target, const QString& remoteName);
    void run();
    void onSocket(int fd, int events);
    void checkDone();
    void finish(Outcome outcome, qint64 size, const QString& error);
    void resetWatchedSockets();

    std::unique_ptr<Curl> m_curl;
    std::map<int, std::pair<QSocketNotifier*, QSocketNotifier*>> m_notifiers;  // read, write
    std::set<int> m_watched;  // the sockets libcurl watches now
    QTimer m_timer;
    QFile m_file;
    enum class Mode { None, Upload, Download, Size } m_mode = Mode::None;
    bool m_running = false;
    bool m_inCurl = false;  // inside libcurl: the handle may not be removed now
    bool m_abort = false;
    bool m_fileError = false;
    qint64 m_moved = 0;
    qint64 m_reported = -1;
    QElapsedTimer m_sinceReport;
    double m_longestStepMs = 0;
};

}  // namespace kiv::client
