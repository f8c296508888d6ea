/*
 * Runs one FTP operation at a time on a libcurl easy handle kept for the object's whole life, so
 * its control connection can be reused. upload, download and querySize open the local file when
 * needed, call begin to reset and configure the handle, then launch, which performs it on a worker
 * thread and posts the result to onWorkerDone on the GUI thread. The callbacks in Curl run on the
 * worker and share with the GUI thread only atomics, the file, and the mutex-guarded socket set.
 * abort only sets a flag; the progress callback acts on it.
 */
#include "client/core/FtpTransfer.h"

#include <QDebug>
#include <QElapsedTimer>
#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/MutexLock.h"

namespace kiv::client {

namespace {

// Used for both CURLOPT_CONNECTTIMEOUT and CURLOPT_SERVER_RESPONSE_TIMEOUT.
constexpr long kConnectSeconds = 15;  // connecting, and each answer of the server
constexpr long kStallSeconds = 60;    // a transfer that moves nothing this long fails
constexpr long kBufferBytes = 512 * 1024;
// With libcurl calling back every few milliseconds, this keeps the GUI thread to at most about 20
// progress events a second.
constexpr qint64 kReportMs = 50;      // progress reports at most this often

// curl_global_init is not thread-safe and must precede the first easy handle; call_once makes the
// first Curl run it, whatever thread creates it.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Anything other than the two SOCKS4 variants is SOCKS5 with "socks5h", so the proxy resolves the
// host name.
std::string proxyUrl(const ProxySettings& p) {
    const char* scheme = p.version == ProxySettings::Version::Socks4    ? "socks4://"
                         : p.version == ProxySettings::Version::Socks4A ? "socks4a://"
                                                                        : "socks5h://";
    return scheme + p.host.toStdString() + ":" + std::to_string(p.port);
}

// Milliseconds from the first call, on a monotonic clock, so a change of the wall clock cannot
// stall or flood progress reports.
qint64 monotonicMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

}  // namespace

// Holds the easy handle and, as members, the strings whose c_str() is passed to curl_easy_setopt,
// so those pointers stay valid until the next begin.
struct FtpTransfer::Curl {
    CURL* easy = nullptr;
    std::string url, user, password, proxy, proxyUser, proxyPassword;
    Curl() {
        initCurlOnce();
        easy = curl_easy_init();
    }
    ~Curl() { curl_easy_cleanup(easy); }

    // Worker thread: libcurl's callbacks.
    static std::size_t write(char* data, std::size_t size, std::size_t count, void* selfPtr) {
        auto* self = static_cast<FtpTransfer*>(selfPtr);
        const qint64 n = static_cast<qint64>(size * count);
        // A size query gets the file's facts as header lines: not file data.
        if (self->m_mode == Mode::Size) return static_cast<std::size_t>(n);
        // A short write sets m_fileError and returns 0; the resulting libcurl error lands in the
        // default Failed case of onWorkerDone.
        if (self->m_file.write(data, n) != n) {
            self->m_fileError = true;
            return 0;  // libcurl ends the transfer with a write error
        }
        self->m_moved += n;
        return static_cast<std::size_t>(n);
    }
    static std::size_t read(char* data, std::size_t size, std::size_t count, void* selfPtr) {
        auto* self = static_cast<FtpTransfer*>(selfPtr);
        // A read of 0 bytes at the end of the file is what ends the upload.
        const qint64 n = self->m_file.read(data, static_cast<qint64>(size * count));
        if (n < 0) {
            self->m_fileError = true;
            return CURL_READFUNC_ABORT;
        }
        self->m_moved += n;
        return static_cast<std::size_t>(n);
    }
    static int progress(void* selfPtr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<FtpTransfer*>(selfPtr);
        // Setting SO_LINGER on (time 0) makes the close send a reset; the non-zero return then
        // stops the transfer with CURLE_ABORTED_BY_CALLBACK.
        if (self->m_abort) {
            // A reset instead of an orderly close: the server must not take
            // the end of the data connection for the end of the file.
            const linger hard{1, 0};
            common::MutexLock lock(self->m_socketsLock);
            for (int fd : self->m_sockets) ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            return 1;
        }
        const qint64 now = monotonicMs();
        // Size queries report no progress; for transfers, a report goes out only when 50 ms have
        // passed since the last one.
        if (self->m_mode != Mode::Size && now - self->m_lastReportMs >= kReportMs) {
            self->m_lastReportMs = now;
            // Taken now, so the queued lambda carries this count rather than a later one.
            const qint64 moved = self->m_moved;
            // A report delivered after onWorkerDone has cleared m_running is dropped.
            QMetaObject::invokeMethod(self, [self, moved] { if (self->m_running) emit self->progress(moved); },
                                      Qt::QueuedConnection);
        }
        return 0;
    }
    // Every socket libcurl opens, data connections included, is recorded so abort can reach it;
    // SOCK_CLOEXEC keeps it out of child processes.
    static curl_socket_t open(void* selfPtr, curlsocktype, curl_sockaddr* address) {
        auto* self = static_cast<FtpTransfer*>(selfPtr);
        const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd < 0) return CURL_SOCKET_BAD;
        common::MutexLock lock(self->m_socketsLock);
        self->m_sockets.insert(fd);
        return fd;
    }
    // The descriptor leaves the set under the lock before it is closed, so abort never touches a
    // closed number that the system may have handed out again.
    static int close(void* selfPtr, curl_socket_t fd) {
        auto* self = static_cast<FtpTransfer*>(selfPtr);
        {
            common::MutexLock lock(self->m_socketsLock);
            self->m_sockets.erase(fd);
        }
        return ::close(fd);
    }
};

FtpTransfer::FtpTransfer(QObject* parent) : QObject(parent), m_curl(std::make_unique<Curl>()) {}

FtpTransfer::~FtpTransfer() {
    // A running worker is stopped through the progress callback and joined, so it never outlives
    // the object its callbacks point at.
    if (m_worker.joinable()) {
        m_abort = true;
        m_worker.join();
    }
    m_curl.reset();  // closes the kept connection while the socket list still exists
}

void FtpTransfer::begin(const FtpTarget& target, const QString& remoteName, Mode mode) {
    CURL* e = m_curl->easy;
    // It also clears every option of the last operation (UPLOAD, NOBODY, RESUME_FROM), so each
    // operation sets only its own.
    curl_easy_reset(e);  // keeps the live connection for reuse
    // Characters such as spaces and "/" are percent-encoded, so the name stays one path part after
    // the host; length 0 means strlen.
    char* escaped = curl_easy_escape(e, remoteName.toUtf8().constData(), 0);
    m_curl->url = "ftp://" + target.host.toStdString() + ":" + std::to_string(target.port) + "/" + escaped;
    curl_free(escaped);
    m_curl->user = target.user.toStdString();
    m_curl->password = target.password.toStdString();
    curl_easy_setopt(e, CURLOPT_URL, m_curl->url.c_str());
    curl_easy_setopt(e, CURLOPT_USERNAME, m_curl->user.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, m_curl->password.c_str());
    // Signals are not usable on a worker thread, so libcurl is kept from using them for its
    // timeouts.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Setting KIV_FTP_TRACE turns on libcurl's verbose trace.
    if (qEnvironmentVariableIsSet("KIV_FTP_TRACE")) curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, kConnectSeconds);
    // With a limit of 1 byte/s over 60 s, a transfer that moves nothing for a minute ends with
    // CURLE_OPERATION_TIMEDOUT.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kBufferBytes);
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kBufferBytes);
    curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, 0L);
    // The proxy of the connection, or none: never one from the environment.
    if (target.proxy.use) {
        m_curl->proxy = proxyUrl(target.proxy);
        m_curl->proxyUser = target.proxy.user.toStdString();
        m_curl->proxyPassword = target.proxy.password.toStdString();
        curl_easy_setopt(e, CURLOPT_PROXY, m_curl->proxy.c_str());
        if (!m_curl->proxyUser.empty()) {
            curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, m_curl->proxyUser.c_str());
            curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, m_curl->proxyPassword.c_str());
        }
    } else {
        // An empty proxy turns proxies off, including any set in the environment.
        curl_easy_setopt(e, CURLOPT_PROXY, "");
    }
    // Needed for the progress callback to run at all, and that callback is the only path by which
    // abort takes effect.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Curl::progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Curl::write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &Curl::read);
    curl_easy_setopt(e, CURLOPT_READDATA, this);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Curl::open);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Curl::close);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
    // Per-operation state is reset before launch starts the worker that reads it.
    m_mode = mode;
    m_abort = false;
    m_fileError = false;
    m_moved = 0;
    m_lastReportMs = 0;
}

void FtpTransfer::upload(const FtpTarget& target, const QString& localPath, const QString& remoteName) {
    // A call while an operation runs is ignored, with no signal.
    if (m_running) return;
    m_file.setFileName(localPath);
    if (!m_file.open(QIODevice::ReadOnly)) {
        emit finished(Outcome::Failed, 0, m_file.errorString());
        return;
    }
    begin(target, remoteName, Mode::Upload);
    curl_easy_setopt(m_curl->easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(m_curl->easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(m_file.size()));
    emit started(m_file.size());
    launch();
}

void FtpTransfer::download(const FtpTarget& target, const QString& remoteName, const QString& localPath,
                           qint64 resumeFrom) {
    if (m_running) return;
    m_file.setFileName(localPath);
    // A resume opens without truncating, then resize cuts anything past the offset and seek puts
    // writing there: a 10,000-byte partial file with resumeFrom 8,000 is cut to 8,000 and the
    // server is asked for the rest from byte 8,000.
    const bool opened = resumeFrom > 0 ? m_file.open(QIODevice::ReadWrite)
                                       : m_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!opened || (resumeFrom > 0 && (!m_file.resize(resumeFrom) || !m_file.seek(resumeFrom)))) {
        // Taken before close(), which would replace it.
        const QString why = m_file.errorString();
        m_file.close();
        emit finished(Outcome::Failed, 0, why);
        return;
    }
    begin(target, remoteName, Mode::Download);
    if (resumeFrom > 0) curl_easy_setopt(m_curl->easy, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(resumeFrom));
    // -1: the total is not known before the server answers.
    emit started(-1);
    launch();
}

void FtpTransfer::querySize(const FtpTarget& target, const QString& remoteName) {
    if (m_running) return;
    begin(target, remoteName, Mode::Size);
    // NOBODY moves no data; the size comes from CURLINFO_CONTENT_LENGTH_DOWNLOAD_T once the worker
    // ends.
    curl_easy_setopt(m_curl->easy, CURLOPT_NOBODY, 1L);
    launch();
}

void FtpTransfer::launch() {
    if (m_worker.joinable()) m_worker.join();  // the last one has ended
    m_running = true;
    m_worker = std::thread([this] {
        const CURLcode code = curl_easy_perform(m_curl->easy);
        curl_off_t size = -1;
        // libcurl leaves -1 when the server gave no size, which onWorkerDone turns into NotFound.
        if (m_mode == Mode::Size) curl_easy_getinfo(m_curl->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
        // The worker emits nothing itself; its result reaches the GUI thread only through this
        // queued call.
        QMetaObject::invokeMethod(this, [this, code, size] { onWorkerDone(code, size); }, Qt::QueuedConnection);
    });
}

void FtpTransfer::abort() {
    if (m_running) m_abort = true;
}

void FtpTransfer::onWorkerDone(int result, qint64 size) {
    // The worker posted this call as its last step, so the join returns at once.
    m_worker.join();
    const auto code = static_cast<CURLcode>(result);
    // Flushed and closed before finished() is emitted, so the file on disk is whole when slots
    // read it; a size query has no file open.
    if (m_file.isOpen()) {
        m_file.flush();
        m_file.close();
    }
    Outcome outcome = Outcome::Done;
    switch (code) {
        case CURLE_OK: outcome = Outcome::Done; break;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_LOGIN_DENIED:
        case CURLE_FTP_WEIRD_SERVER_REPLY: outcome = Outcome::ConnectFailed; break;
        // A timeout before any byte moved counts as a failed connection; after some bytes it is a
        // failed transfer.
        case CURLE_OPERATION_TIMEDOUT: outcome = m_moved == 0 ? Outcome::ConnectFailed : Outcome::Failed; break;
        case CURLE_REMOTE_FILE_NOT_FOUND:
        case CURLE_FTP_COULDNT_RETR_FILE: outcome = Outcome::NotFound; break;
        case CURLE_ABORTED_BY_CALLBACK: outcome = Outcome::Aborted; break;
        default: outcome = Outcome::Failed; break;
    }
    // The abort flag wins over the result code, so an abort that lands as the transfer completes
    // still reports Aborted.
    if (m_abort) outcome = Outcome::Aborted;
    if (outcome == Outcome::Done && m_fileError) outcome = Outcome::Failed;
    if (outcome == Outcome::Done && m_mode == Mode::Size && size < 0) outcome = Outcome::NotFound;
    // Mode and m_running are cleared before the signals, so a slot on finished() can start the
    // next operation.
    const Mode mode = m_mode;
    m_mode = Mode::None;
    m_running = false;
    // The throttled reports may have missed the last bytes, so the final count is sent once more.
    if (mode != Mode::Size && outcome != Outcome::Aborted) emit progress(m_moved);
    emit finished(outcome, mode == Mode::Size ? size : m_moved.load(), QString::fromUtf8(curl_easy_strerror(code)));
}

}  // namespace kiv::client
