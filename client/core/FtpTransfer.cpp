#include "client/core/FtpTransfer.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSocketNotifier>
#include <curl/curl.h>
#include <mutex>
#include <sys/socket.h>

namespace kiv::client {

namespace {

constexpr long kConnectSeconds = 15;  // connecting, and each answer of the server
constexpr long kStallSeconds = 60;    // a transfer that moves nothing this long fails
// libcurl reads up to a hundred buffers in one turn of the event loop: with
// 64 KiB that is a few milliseconds of work at loopback speed.
constexpr long kBufferBytes = 64 * 1024;
constexpr qint64 kReportMs = 50;      // progress reports at most this often

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string proxyUrl(const ProxySettings& p) {
    const char* scheme = p.version == ProxySettings::Version::Socks4    ? "socks4://"
                         : p.version == ProxySettings::Version::Socks4A ? "socks4a://"
                                                                        : "socks5h://";
    return scheme + p.host.toStdString() + ":" + std::to_string(p.port);
}

}  // namespace

struct FtpTransfer::Curl {
    static int socketCallback(CURL* easy, curl_socket_t fd, int what, void* self, void* socketData);
    static int timerCallback(CURLM* multi, long timeoutMs, void* self);
    static std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t readCallback(char* data, std::size_t size, std::size_t count, void* self);
    static int progressCallback(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                                curl_off_t ulNow);

    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    bool added = false;
    Curl() {
        initCurlOnce();
        multi = curl_multi_init();
        easy = curl_easy_init();
    }
    ~Curl() {
        if (added) curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
    }
};

FtpTransfer::FtpTransfer(QObject* parent) : QObject(parent), m_curl(std::make_unique<Curl>()) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { onSocket(CURL_SOCKET_TIMEOUT, 0); });
    curl_multi_setopt(m_curl->multi, CURLMOPT_SOCKETFUNCTION, &Curl::socketCallback);
    curl_multi_setopt(m_curl->multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_curl->multi, CURLMOPT_TIMERFUNCTION, &Curl::timerCallback);
    curl_multi_setopt(m_curl->multi, CURLMOPT_TIMERDATA, this);
}

FtpTransfer::~FtpTransfer() {
    m_curl.reset();  // removes the handle; the socket callback forgets the sockets
    for (auto& [fd, pair] : m_notifiers) {
        delete pair.first;
        delete pair.second;
    }
}

void FtpTransfer::begin(const FtpTarget& target, const QString& remoteName) {
    CURL* e = m_curl->easy;
    curl_easy_reset(e);  // keeps the live connection for reuse
    char* escaped = curl_easy_escape(e, remoteName.toUtf8().constData(), 0);
    const std::string url = "ftp://" + target.host.toStdString() + ":" + std::to_string(target.port) + "/" + escaped;
    curl_free(escaped);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_USERNAME, target.user.constData());
    curl_easy_setopt(e, CURLOPT_PASSWORD, target.password.constData());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    if (qEnvironmentVariableIsSet("KIV_FTP_TRACE")) curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, kConnectSeconds);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kBufferBytes);
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kBufferBytes);
    curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, 0L);
    // The proxy of the connection, or none: never one from the environment.
    if (target.proxy.use) {
        curl_easy_setopt(e, CURLOPT_PROXY, proxyUrl(target.proxy).c_str());
        if (!target.proxy.user.isEmpty() && target.proxy.version == ProxySettings::Version::Socks5) {
            curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, target.proxy.user.toUtf8().constData());
            curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, target.proxy.password.toUtf8().constData());
        } else if (!target.proxy.user.isEmpty()) {
            curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, target.proxy.user.toUtf8().constData());
        }
    } else {
        curl_easy_setopt(e, CURLOPT_PROXY, "");
    }
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Curl::progressCallback);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Curl::writeCallback);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &Curl::readCallback);
    curl_easy_setopt(e, CURLOPT_READDATA, this);
    m_abort = false;
    m_fileError = false;
    m_moved = 0;
    m_reported = -1;
    m_sinceReport.start();
}

void FtpTransfer::upload(const FtpTarget& target, const QString& localPath, const QString& remoteName) {
    if (m_running) return;
    m_file.setFileName(localPath);
    if (!m_file.open(QIODevice::ReadOnly)) {
        finish(Outcome::Failed, 0, m_file.errorString());
        return;
    }
    begin(target, remoteName);
    m_mode = Mode::Upload;
    curl_easy_setopt(m_curl->easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(m_curl->easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(m_file.size()));
    emit started(m_file.size());
    run();
}

void FtpTransfer::download(const FtpTarget& target, const QString& remoteName, const QString& localPath,
                           qint64 resumeFrom) {
    if (m_running) return;
    m_file.setFileName(localPath);
    const bool opened = resumeFrom > 0 ? m_file.open(QIODevice::ReadWrite) : m_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!opened || (resumeFrom > 0 && (!m_file.resize(resumeFrom) || !m_file.seek(resumeFrom)))) {
        m_file.close();
        finish(Outcome::Failed, 0, m_file.errorString());
        return;
    }
    begin(target, remoteName);
    m_mode = Mode::Download;
    if (resumeFrom > 0) curl_easy_setopt(m_curl->easy, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(resumeFrom));
    emit started(-1);
    run();
}

void FtpTransfer::querySize(const FtpTarget& target, const QString& remoteName) {
    if (m_running) return;
    begin(target, remoteName);
    m_mode = Mode::Size;
    curl_easy_setopt(m_curl->easy, CURLOPT_NOBODY, 1L);
    run();
}

void FtpTransfer::run() {
    m_running = true;
    m_curl->added = curl_multi_add_handle(m_curl->multi, m_curl->easy) == CURLM_OK;
    if (!m_curl->added) finish(Outcome::Failed, 0, "cannot start the transfer");
}

void FtpTransfer::resetWatchedSockets() {
    // Closed with a reset rather than an orderly end, so that the server
    // sees a broken upload instead of a complete one and keeps nothing.
    const linger hard{1, 0};
    for (int fd : m_watched) ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

void FtpTransfer::abort() {
    if (!m_running) return;
    m_abort = true;
    resetWatchedSockets();
    // Inside a libcurl callback the next progress report stops it;
    // otherwise it is dropped at once.
    if (!m_inCurl) finish(Outcome::Aborted, 0, "aborted");
}

void FtpTransfer::onSocket(int fd, int events) {
    if (!m_running) return;
    QElapsedTimer step;
    step.start();
    int running = 0;
    m_inCurl = true;
    curl_multi_socket_action(m_curl->multi, fd, events, &running);
    m_inCurl = false;
    m_longestStepMs = std::max(m_longestStepMs, step.nsecsElapsed() / 1e6);
    checkDone();
}

void FtpTransfer::checkDone() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_curl->multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        const CURLcode code = msg->data.result;
        curl_off_t size = -1;
        if (m_mode == Mode::Size) curl_easy_getinfo(m_curl->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
        Outcome outcome = Outcome::Done;
        switch (code) {
            case CURLE_OK: outcome = Outcome::Done; break;
            case CURLE_COULDNT_CONNECT:
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
            case CURLE_LOGIN_DENIED:
            case CURLE_FTP_WEIRD_SERVER_REPLY:
                outcome = Outcome::ConnectFailed;
                break;
            case CURLE_OPERATION_TIMEDOUT: outcome = m_moved == 0 ? Outcome::ConnectFailed : Outcome::Failed; break;
            case CURLE_REMOTE_FILE_NOT_FOUND:
            case CURLE_FTP_COULDNT_RETR_FILE: outcome = Outcome::NotFound; break;
            case CURLE_ABORTED_BY_CALLBACK: outcome = Outcome::Aborted; break;
            default: outcome = Outcome::Failed; break;
        }
        if (outcome == Outcome::Done && m_fileError) outcome = Outcome::Failed;
        if (outcome == Outcome::Done && m_mode == Mode::Size && size < 0) outcome = Outcome::NotFound;
        finish(outcome, m_mode == Mode::Size ? static_cast<qint64>(size) : m_moved,
               QString::fromUtf8(curl_easy_strerror(code)));
        return;
    }
}

void FtpTransfer::finish(Outcome outcome, qint64 size, const QString& error) {
    if (m_curl->added) {
        curl_multi_remove_handle(m_curl->multi, m_curl->easy);
        m_curl->added = false;
    }
    m_timer.stop();
    if (m_file.isOpen()) {
        m_file.flush();
        m_file.close();
    }
    const bool wasRunning = m_running;
    m_running = false;
    if (wasRunning && m_mode != Mode::Size && m_moved != m_reported) emit progress(m_moved);
    m_mode = Mode::None;
    emit finished(outcome, size, error);
}

int FtpTransfer::Curl::socketCallback(CURL*, curl_socket_t fd, int what, void* selfPtr, void*) {
    auto* self = static_cast<FtpTransfer*>(selfPtr);
    // Notifiers are kept per descriptor and only switched off when libcurl
    // lets a socket go: a new socket often gets the same number at once, and
    // Qt allows one notifier of a kind per descriptor.
    auto& pair = self->m_notifiers[fd];
    if (what == CURL_POLL_REMOVE) {
        for (QSocketNotifier* n : {pair.first, pair.second})
            if (n) n->setEnabled(false);
        self->m_watched.erase(fd);
        return 0;
    }
    self->m_watched.insert(fd);
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (!pair.first) {
        pair.first = new QSocketNotifier(fd, QSocketNotifier::Read);
        connect(pair.first, &QSocketNotifier::activated, self, [self, fd] { self->onSocket(fd, CURL_CSELECT_IN); });
    }
    if (!pair.second) {
        pair.second = new QSocketNotifier(fd, QSocketNotifier::Write);
        connect(pair.second, &QSocketNotifier::activated, self, [self, fd] { self->onSocket(fd, CURL_CSELECT_OUT); });
    }
    pair.first->setEnabled(wantRead);
    pair.second->setEnabled(wantWrite);
    return 0;
}

int FtpTransfer::Curl::timerCallback(CURLM*, long timeoutMs, void* selfPtr) {
    auto* self = static_cast<FtpTransfer*>(selfPtr);
    if (timeoutMs < 0)
        self->m_timer.stop();
    else
        self->m_timer.start(static_cast<int>(timeoutMs));
    return 0;
}

std::size_t FtpTransfer::Curl::writeCallback(char* data, std::size_t size, std::size_t count, void* selfPtr) {
    auto* self = static_cast<FtpTransfer*>(selfPtr);
    const qint64 n = static_cast<qint64>(size * count);
    // A size query gets the file's facts as header lines: not file data.
    if (self->m_mode == Mode::Size) return static_cast<std::size_t>(n);
    if (self->m_file.write(data, n) != n) {
        self->m_fileError = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    self->m_moved += n;
    return static_cast<std::size_t>(n);
}

std::size_t FtpTransfer::Curl::readCallback(char* data, std::size_t size, std::size_t count, void* selfPtr) {
    auto* self = static_cast<FtpTransfer*>(selfPtr);
    const qint64 n = self->m_file.read(data, static_cast<qint64>(size * count));
    if (n < 0) {
        self->m_fileError = true;
        return CURL_READFUNC_ABORT;
    }
    self->m_moved += n;
    return static_cast<std::size_t>(n);
}

int FtpTransfer::Curl::progressCallback(void* selfPtr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<FtpTransfer*>(selfPtr);
    if (self->m_abort) return 1;
    if (self->m_mode != Mode::Size && self->m_moved != self->m_reported &&
        self->m_sinceReport.elapsed() >= kReportMs) {
        self->m_reported = self->m_moved;
        self->m_sinceReport.restart();
        emit self->progress(self->m_moved);
    }
    return self->m_abort ? 1 : 0;  // a receiver of progress() may have asked to stop
}

}  // namespace kiv::client
