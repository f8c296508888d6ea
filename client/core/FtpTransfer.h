#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "client/core/Connection.h"
#include "common/Mutex.h"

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
// binary, through libcurl on a worker thread of its own, so the GUI thread
// never blocks or runs a nested loop; progress and the end come back as
// queued signals. The control connection is kept between operations of the
// same object and reused.
//
// Connecting and each answer of the server give up after 15 s; a transfer
// that moves nothing for 60 s fails. Call from the GUI thread only.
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
    // Stops the running operation (within a second): finished(Aborted)
    // follows. Its sockets are closed with a reset, so that the server sees
    // a broken upload rather than a complete one.
    void abort();

    bool isRunning() const { return m_running; }
    // Bytes moved by the running or last operation.
    qint64 bytesMoved() const { return m_moved.load(); }

  signals:
    void started(qint64 total);
    void progress(qint64 bytesMoved);
    // `size`: the file's size for querySize(), else the bytes moved;
    // `error`: libcurl's words.
    void finished(kiv::client::FtpTransfer::Outcome outcome, qint64 size, const QString& error);

  private:
    struct Curl;
    enum class Mode { None, Upload, Download, Size };
    void begin(const FtpTarget& target, const QString& remoteName, Mode mode);
    void launch();
    void onWorkerDone(int code, qint64 size);

    std::unique_ptr<Curl> m_curl;
    std::thread m_worker;
    QFile m_file;  // used by the worker while an operation runs
    Mode m_mode = Mode::None;
    bool m_running = false;
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_fileError{false};
    std::atomic<qint64> m_moved{0};
    std::atomic<qint64> m_lastReportMs{0};
    common::Mutex m_socketsLock;
    std::set<int> m_sockets GUARDED_BY(m_socketsLock);  // libcurl's open sockets
};

}  // namespace kiv::client
