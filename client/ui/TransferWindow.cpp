/*
 * Runs one file transfer in its own window: either it uploads a chosen file to the relay and
 * announces it to the recipients, or it downloads an offered file into a resumable partial file
 * and renames that file to the target. OK goes through chooseTarget, then startSend (one upload)
 * or startReceive (a size query, then afterSize, then a download). m_step records which
 * FtpTransfer request is outstanding, so onFinished knows where to route its result. The started,
 * progress and finished signals drive the bar and the labels, and a finished transfer only sets
 * m_done or m_failed; completionTick, run every second, picks that up, reports, finishes the file
 * and closes the window. The window registers with the window registry on construction and
 * unregisters on close, dispose or destruction.
 */
#include "client/ui/TransferWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include "client/core/ClientSession.h"
#include "client/core/ClientSettings.h"
#include "client/core/Connection.h"
#include "client/core/MessageTime.h"
#include "client/core/ServerProbe.h"
#include "client/core/SoundPlayer.h"
#include "client/core/WindowRegistry.h"
#include "client/ui/Prompter.h"
#include "common/Guid.h"
#include "common/MessageRecords.h"
#include "common/TextKeys.h"

namespace kiv::client {

namespace {

// One second: the period of the completion check and the delay before the automatic OK.
constexpr int kTickMs = 1000;
constexpr int kBarSteps = 1000;  // the bar counts in thousandths, so any size fits an int
// A download is written to the target path plus this suffix until it is complete and checked.
const QString kPartialSuffix = ".im";

// Names a hidden mark file beside the partial one: "/dl/a.txt.im" gives "/dl/.a.txt.im.offer".
QString offerMarkOf(const QString& partial) {
    const QFileInfo info(partial);
    return info.dir().filePath("." + info.fileName() + ".offer");
}

QString readOfferMark(const QString& partial) {
    QFile f(offerMarkOf(partial));
    // Reads at most 256 bytes, trimmed; a mark that cannot be opened gives an empty string.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.read(256)).trimmed() : QString();
}

QString receiveFolder(ClientSettings& settings, const QString& ownId, const QString& programFolder) {
    // The per-user receive folder setting, falling back to a default derived from the program
    // folder.
    return settings.read(ownId, settings::kReceiveFolderName, settings::receiveFolderDefault(programFolder));
}

}  // namespace

void markPartialOffer(const QString& partial, const QString& storedName) {
    QFile f(offerMarkOf(partial));
    // Overwrites any earlier mark; on failure it only logs a warning, and afterSize goes on to
    // start the download anyway.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(storedName.toUtf8()) < 0)
        qWarning().noquote() << "The partial download's offer could not be noted beside" << partial;
}

QString speedText(qint64 bytes, double seconds) {
    // Zero or negative time gives an empty string; otherwise 2048 bytes over 2 s gives "1.00
    // KB/s".
    if (seconds <= 0) return {};
    return QString::number(bytes / 1024.0 / seconds, 'f', 2) + " KB/s";
}

QString clockText(int seconds) {
    const auto two = [](int n) { return QString::number(n).rightJustified(2, '0'); };
    // Hours do not wrap: 3725 gives "01:02:05" and 360000 gives "100:00:00".
    return two(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
}

// Shared by both public constructors: builds the widgets, installs dialog-based defaults for the
// replaceable hooks, connects the FtpTransfer signals and starts the completion timer. The alert
// looks up the sound flag for the current own id each time it asks.
TransferWindow::TransferWindow(Services services, bool receiving)
    : QWidget(nullptr, Qt::Window),
      m_s(std::move(services)),
      m_receiving(receiving),
      m_alert(*this, m_s.sounds,
              [this] { return m_s.settings.flag(settings::kMessageSound, m_s.session.state().ownId); }) {
    // Closing frees the window; closeEvent aborts a running transfer and unregisters before that
    // happens.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("TransferWindow");
    build();
    chooseSavePath = [this](const QString& proposed, const QString& folder) {
        return QFileDialog::getSaveFileName(this, "Save file", QDir(folder).filePath(proposed),
                                            "All files (*.*)");
    };
    chooseFileToSend = [this] {
        return QFileDialog::getOpenFileName(this, "Open file", {}, "All files (*.*)");
    };
    openFolder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    connect(&m_ftp, &FtpTransfer::started, this, &TransferWindow::onStarted);
    connect(&m_ftp, &FtpTransfer::progress, this, &TransferWindow::onProgress);
    connect(&m_ftp, &FtpTransfer::finished, this, &TransferWindow::onFinished);
    m_completionTimer.setInterval(kTickMs);
    connect(&m_completionTimer, &QTimer::timeout, this, &TransferWindow::completionTick);
    m_completionTimer.start();
    // Single-shot; only the receive constructor starts it, for automatic reception, and it then
    // presses OK once with automatic set to true.
    autoOkTimer.setSingleShot(true);
    autoOkTimer.setInterval(kTickMs);
    connect(&autoOkTimer, &QTimer::timeout, this, [this] { ok(true); });
    // m_registered lets unregister remove the window from the registry only once.
    m_s.windows.add(this);
    m_registered = true;
}

TransferWindow::TransferWindow(Services services, QStringList ids, QStringList names)
    : TransferWindow(std::move(services), false) {
    m_toIds = std::move(ids);
    m_toNames = std::move(names);
    setWindowTitle("Send File");
    // Page 1 is the send page; the recipients are shown comma-joined as plain text.
    pages->setCurrentIndex(1);
    toLabel->setText(m_toNames.join(","));
}

TransferWindow::TransferWindow(Services services, const FileOffer& offer)
    : TransferWindow(std::move(services), true) {
    setWindowTitle(text(keys::kRecFile));
    pages->setCurrentIndex(0);
    m_fileName = offer.fileName;
    m_storedName = offer.storedName;
    fileNameLabel->setText(offer.fileName);
    fromLabel->setText(offer.senderName);
    receivedNote->setPlainText(offer.note);
    // The arrival alert starts at once, whether or not reception is automatic.
    m_alert.start();
    const QString& ownId = m_s.session.state().ownId;
    // Without automatic reception, the window waits for OK.
    if (!m_s.settings.flag(settings::kAutoReceiveFiles, ownId)) return;
    // Automatic reception into the receiving folder, made when missing.
    const QString folder = receiveFolder(m_s.settings, ownId, m_s.programFolder);
    if (!QDir(folder).exists()) {
        // If the folder cannot be made, the window stays manual with an empty target.
        if (!QDir().mkpath(folder)) return;
        // The folder is stored in the settings only when it was created here.
        m_s.settings.write(ownId, settings::kReceiveFolderName, folder);
    }
    targetEdit->setText(QDir(folder).filePath(safeReceivedName(m_fileName)));
    // An existing file blocks the automatic start, so the overwrite question in afterSize waits
    // for a manual OK.
    if (!QFileInfo::exists(targetEdit->text())) autoOkTimer.start();
}

TransferWindow::~TransferWindow() {
    unregister();
    // Deletes the screen-shot temporary files handed over by setScreenShot.
    for (const QString& f : m_temporaryFiles) QFile::remove(f);
}

QString TransferWindow::text(common::TextKey key) const {
    return QString::fromStdString(m_s.texts.text(key));
}

void TransferWindow::build() {
    auto* column = new QVBoxLayout(this);
    pages = new QStackedWidget(this);
    pages->setObjectName("pages");

    auto* receive = new QWidget(pages);
    auto* rform = new QFormLayout(receive);
    // The sender's name and the file name come from the network: shown as
    // they are, never as markup.
    fromLabel = new QLabel(receive);
    fromLabel->setObjectName("fromLabel");
    fromLabel->setTextFormat(Qt::PlainText);
    fileNameLabel = new QLabel(receive);
    fileNameLabel->setObjectName("fileNameLabel");
    fileNameLabel->setTextFormat(Qt::PlainText);
    targetEdit = new QLineEdit(receive);
    targetEdit->setObjectName("targetEdit");
    saveAsButton = new QPushButton("Save As", receive);
    saveAsButton->setObjectName("saveAsButton");
    auto* targetRow = new QHBoxLayout;
    targetRow->addWidget(targetEdit, 1);
    targetRow->addWidget(saveAsButton);
    receivedNote = new QTextEdit(receive);
    receivedNote->setObjectName("receivedNote");
    receivedNote->setReadOnly(true);
    rform->addRow("From:", fromLabel);
    rform->addRow("File:", fileNameLabel);
    rform->addRow("Save to:", targetRow);
    rform->addRow("Message:", receivedNote);
    connect(saveAsButton, &QPushButton::clicked, this, [this] {
        const QString folder = receiveFolder(m_s.settings, m_s.session.state().ownId, m_s.programFolder);
        // Proposes the sanitised offered name, placed in the receive folder only when that folder
        // exists.
        const QString path =
            chooseSavePath(safeReceivedName(m_fileName), QDir(folder).exists() ? folder : QString());
        if (!path.isEmpty()) targetEdit->setText(path);
    });

    auto* send = new QWidget(pages);
    auto* sform = new QFormLayout(send);
    toLabel = new QLabel(send);
    toLabel->setObjectName("toLabel");
    toLabel->setTextFormat(Qt::PlainText);
    toLabel->setWordWrap(true);
    pathEdit = new QLineEdit(send);
    pathEdit->setObjectName("pathEdit");
    screenShotNameEdit = new QLineEdit(send);
    screenShotNameEdit->setObjectName("screenShotNameEdit");
    // Shown in place of pathEdit only after setScreenShot.
    screenShotNameEdit->hide();
    selectFileButton = new QPushButton("Select File", send);
    selectFileButton->setObjectName("selectFileButton");
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(pathEdit, 1);
    pathRow->addWidget(screenShotNameEdit, 1);
    pathRow->addWidget(selectFileButton);
    noteEdit = new QTextEdit(send);
    noteEdit->setObjectName("noteEdit");
    noteEdit->setAcceptRichText(false);
    sform->addRow("To:", toLabel);
    sform->addRow("File:", pathRow);
    sform->addRow("Message:", noteEdit);
    connect(selectFileButton, &QPushButton::clicked, this, [this] {
        const QString path = chooseFileToSend();
        if (!path.isEmpty()) pathEdit->setText(path);
    });
    pages->addWidget(receive);
    pages->addWidget(send);
    column->addWidget(pages, 1);

    progressBar = new QProgressBar(this);
    progressBar->setObjectName("progressBar");
    progressBar->setRange(0, kBarSteps);
    // Stays hidden until onStarted shows it.
    progressBar->hide();
    column->addWidget(progressBar);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    okButton = new QPushButton("OK", this);
    okButton->setObjectName("okButton");
    cancelButton = new QPushButton("Cancel", this);
    cancelButton->setObjectName("cancelButton");
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    column->addLayout(buttons);
    auto* status = new QHBoxLayout;
    speedLabel = new QLabel(this);
    speedLabel->setObjectName("speedLabel");
    timeLeftLabel = new QLabel(this);
    timeLeftLabel->setObjectName("timeLeftLabel");
    status->addWidget(speedLabel, 1);
    status->addWidget(timeLeftLabel, 1);
    column->addLayout(status);
    // A manual OK passes automatic = false, so afterSize asks the user about an existing partial
    // file.
    connect(okButton, &QPushButton::clicked, this, [this] { ok(false); });
    connect(cancelButton, &QPushButton::clicked, this, &TransferWindow::cancel);
    resize(420, 300);
}

void TransferWindow::setScreenShot(const QString& jpegPath, const QString& offeredName,
                                   const QStringList& temporaryFiles) {
    m_screenShotPath = jpegPath;
    pathEdit->setText(jpegPath);
    // The path box is hidden but still holds the JPEG path that startSend uploads; the name box
    // supplies the offered name.
    pathEdit->hide();
    selectFileButton->hide();
    screenShotNameEdit->setText(offeredName);
    screenShotNameEdit->show();
    m_temporaryFiles = temporaryFiles;
}

bool TransferWindow::chooseTarget(FtpTarget& target) {
    // The relay of the first address that answered the probe seeing us
    // directly, else of the first that answered at all.
    const ServerAddress* chosen = nullptr;
    // The first pass wants an address that replied and is direct; the second pass takes any
    // address that replied. Both go in the probe's order.
    for (const ServerAddress& a : m_s.probe.addresses())
        if (a.replied && a.direct) {
            chosen = &a;
            break;
        }
    if (!chosen)
        for (const ServerAddress& a : m_s.probe.addresses())
            if (a.replied) {
                chosen = &a;
                break;
            }
    if (!chosen) {
        m_s.prompter.show(this, MessageKind::Warning, text(keys::kNoserver));
        return false;
    }
    const SessionState& st = m_s.session.state();
    target.host = chosen->host;
    // The port comes from the session, and the user and password are the own id and password
    // converted to the wire code page.
    target.port = static_cast<quint16>(st.serverFtpPort);
    target.user = QByteArray::fromStdString(m_s.codePage.toWire(st.ownId.toStdString()));
    target.password = QByteArray::fromStdString(m_s.codePage.toWire(st.ownPassword.toStdString()));
    target.proxy = m_s.connection.endpoint().proxy;
    // The proxy host and type come from the login endpoint, but whether the proxy is used follows
    // the session state.
    target.proxy.use = st.useProxy;
    return true;
}

void TransferWindow::ok(bool automatic) {
    // Ignores presses while a request runs or a step is pending, which includes the gap between
    // the size query and the download.
    if (m_ftp.isRunning() || m_step != Step::Idle) return;
    if (!chooseTarget(m_target)) return;
    // The wait text shows until a request starts; each early return below clears it again.
    speedLabel->setText(text(keys::kWait));
    if (m_receiving)
        startReceive(automatic);
    else
        startSend();
}

void TransferWindow::startSend() {
    if (pathEdit->text().trimmed().isEmpty()) {
        const QString path = chooseFileToSend();
        // Cancelling the file dialog clears the wait text and leaves the window ready for another
        // OK.
        if (path.isEmpty()) return speedLabel->clear();
        pathEdit->setText(path);
    }
    const QString path = pathEdit->text().trimmed();
    const QFileInfo file(path);
    if (!file.isFile()) return speedLabel->clear();
    const SessionState& st = m_s.session.state();
    // The limit is in decimal megabytes: with 5 MB, 5,000,000 bytes pass and 5,000,001 are
    // refused.
    if (st.fileLimitOn && file.size() > qint64(st.fileLimitMB) * 1000000) {
        m_s.prompter.show(this, MessageKind::Warning,
                          text(keys::kSize0) + QString::number(st.fileLimitMB) + "MB " + text(keys::kSize1));
        return speedLabel->clear();
    }
    // The record holds 255 bytes of note: a longer one is refused, not cut.
    if (static_cast<int>(m_s.codePage.toWire(noteEdit->toPlainText().toStdString()).size()) > kMaxNoteBytes) {
        m_s.prompter.show(this, MessageKind::Warning,
                          text(keys::kToolong).arg(text(keys::kNote)).arg(kMaxNoteBytes));
        noteEdit->setFocus();
        return speedLabel->clear();
    }
    // A screen shot is offered under its edited name, or under the file's own name when that box
    // is blank; the name is then fitted to the record's byte limit in the wire code page.
    const QString offered =
        m_screenShotPath.isEmpty() ? file.fileName() : screenShotNameEdit->text().trimmed();
    m_fileName = fitFileName(offered.isEmpty() ? file.fileName() : offered, kMaxFileNameBytes, m_s.codePage);
    // Each upload gets a fresh GUID as its name on the relay, so sending the same file again uses
    // a new stored name.
    m_storedName = QString::fromStdString(common::newGuidText());
    m_step = Step::Upload;
    m_ftp.upload(m_target, path, m_storedName);
}

void TransferWindow::startReceive(bool automatic) {
    if (targetEdit->text().trimmed().isEmpty()) {
        const QString folder = receiveFolder(m_s.settings, m_s.session.state().ownId, m_s.programFolder);
        const QString path =
            chooseSavePath(safeReceivedName(m_fileName), QDir(folder).exists() ? folder : QString());
        if (path.isEmpty()) return speedLabel->clear();
        targetEdit->setText(path);
    }
    m_automatic = automatic;
    // Only the size is queried here; onFinished hands the result to afterSize, which starts the
    // download.
    m_step = Step::Size;
    m_ftp.querySize(m_target, m_storedName);
}

void TransferWindow::afterSize(FtpTransfer::Outcome outcome, qint64 size, bool automatic) {
    // Returns to Idle first, so any refusal or question below leaves OK usable again.
    m_step = Step::Idle;
    if (outcome == FtpTransfer::Outcome::ConnectFailed) {
        speedLabel->clear();
        m_s.prompter.show(this, MessageKind::Error, text(keys::kCntfail));
        return;
    }
    if (outcome != FtpTransfer::Outcome::Done) {
        speedLabel->clear();
        if (outcome != FtpTransfer::Outcome::Aborted)
            m_s.prompter.show(this, MessageKind::Error, text(keys::kCantfind));
        return;
    }
    const QString target = targetEdit->text().trimmed();
    m_remoteSize = size;
    m_resumeFrom = 0;
    if (QFileInfo::exists(target)) {
        // An existing target is removed only after the user agrees; declining stops here.
        if (!m_s.prompter.ask(this, text(keys::kCz))) return speedLabel->clear();
        QFile::remove(target);
    }
    const QString partial = target + kPartialSuffix;
    if (QFileInfo::exists(partial)) {
        const qint64 have = QFileInfo(partial).size();
        // Unattended, only a partial file of this very offer is continued;
        // any other one is started afresh.
        Prompter::Answer answer = Prompter::Answer::Yes;
        // Manual: Yes, No or Cancel. Automatic: Yes only when the mark names this offer, otherwise
        // No.
        if (!automatic)
            answer = m_s.prompter.askWithCancel(this, text(keys::kDdxc));
        else if (readOfferMark(partial) != m_storedName)
            answer = Prompter::Answer::No;
        if (answer == Prompter::Answer::Cancel) return speedLabel->clear();
        // A download resumes only when the partial file is not longer than the remote one: size
        // 10,000 with 4,000 bytes on disk resumes at 4,000 and expects 6,000 more, while 12,000
        // bytes on disk start from 0.
        if (answer == Prompter::Answer::Yes && have <= size) {
            m_resumeFrom = have;
            m_remoteSize = size - have;
        }
    }
    // The mark is written before every download, so a later automatic attempt can tell that this
    // partial file belongs to its own offer.
    markPartialOffer(partial, m_storedName);
    m_step = Step::Download;
    m_ftp.download(m_target, m_storedName, partial, m_resumeFrom);
}

void TransferWindow::setBar(qint64 value) {
    // Clamps the value to the maximum and scales it to thousandths: a maximum of 5,000,000 and a
    // value of 1,250,000 give 250; a zero maximum gives 0.
    progressBar->setValue(
        m_barMax > 0 ? static_cast<int>(qMin<qint64>(value, m_barMax) * kBarSteps / m_barMax) : 0);
}

void TransferWindow::onStarted(qint64 total) {
    speedLabel->clear();
    m_started.start();
    // When FtpTransfer gives no total, the expected end is the resume point plus the remaining
    // size.
    m_barMax = total >= 0 ? total : m_resumeFrom + m_remoteSize;
    // A resumed download starts the bar at the bytes already on disk.
    setBar(m_receiving ? m_resumeFrom : 0);
    progressBar->show();
}

void TransferWindow::onProgress(qint64 moved) {
    const double seconds = m_started.elapsed() / 1000.0;
    if (seconds > 0 && moved > 0) {
        const double speed = moved / 1024.0 / seconds;
        speedLabel->setText(text(m_receiving ? keys::kDownloadspeed : keys::kUploadspeed) +
                            speedText(moved, seconds));
        // moved counts only this transfer's bytes, so the resume point is subtracted as well:
        // maximum 10,000, resumed at 4,000 and 3,000 moved leaves 3,000.
        const qint64 left = qMax<qint64>(0, m_barMax - moved - (m_receiving ? m_resumeFrom : 0));
        const int secondsLeft = static_cast<quint16>(static_cast<qint64>(left / 1024.0 / speed));
        timeLeftLabel->setText(text(keys::kLefttime) + clockText(secondsLeft));
    }
    // On the bar, a download counts the resumed bytes too, so the bar continues from where
    // onStarted put it.
    setBar(moved + (m_receiving ? m_resumeFrom : 0));
}

void TransferWindow::onFinished(FtpTransfer::Outcome outcome, qint64 size, const QString& error) {
    using Outcome = FtpTransfer::Outcome;
    // A finished size query goes to afterSize, with the automatic flag saved by startReceive.
    if (m_step == Step::Size) return afterSize(outcome, size, m_automatic);
    const Step step = m_step;
    m_step = Step::Idle;
    // Aborts and cancellations end without any message.
    if (outcome == Outcome::Aborted || m_cancelled) return;
    if (outcome != Outcome::Done) {
        qWarning().noquote() << "File transfer failed:" << error;
        speedLabel->clear();
        // NotFound maps to the cannot-find text only while downloading; during an upload it counts
        // as a general failure.
        m_s.prompter.show(this, MessageKind::Error,
                          text(outcome == Outcome::ConnectFailed                        ? keys::kCntfail
                               : outcome == Outcome::NotFound && step == Step::Download ? keys::kCantfind
                                                                                        : keys::kFailtrans));
        return;
    }
    // Success fills the bar; an upload then sends its announcements, while a download is finished
    // on the next completion tick.
    setBar(m_barMax);
    if (step == Step::Upload)
        sendNotices();
    else
        m_done = true;
}

void TransferWindow::sendNotices() {
    const SessionState& st = m_s.session.state();
    const FileAnnouncement a{st.ownId,
                             st.ownName,
                             m_toIds,
                             m_toNames,
                             noteEdit->toPlainText(),
                             m_fileName,
                             m_storedName,
                             QDateTime::currentDateTime()};
    // The result of announce decides which flag completionTick sees.
    if (m_s.offers.announce(a))
        m_done = true;
    else
        m_failed = true;
}

void TransferWindow::completionTick() {
    // Nothing to do until onFinished or sendNotices sets a flag.
    if (!m_done && !m_failed) return;
    // When both flags are set, success is reported.
    const bool failed = m_failed && !m_done;
    m_done = m_failed = false;
    // Stopped so the result is handled only once; only a failed rename starts the timer again.
    m_completionTimer.stop();
    const QString& ownId = m_s.session.state().ownId;
    if (failed) {
        m_s.prompter.show(this, MessageKind::Error, text(keys::kFailtrans));
    } else if (!m_receiving) {
        m_s.prompter.show(this, MessageKind::Information, text(keys::kSuctrans));
    } else {
        const QString target = targetEdit->text().trimmed();
        const QString partial = target + kPartialSuffix;
        // A file of another size than the relay's is not the offered file.
        if (QFileInfo(partial).size() != m_resumeFrom + m_remoteSize) {
            qWarning().noquote() << "The received file has" << QFileInfo(partial).size() << "bytes, not"
                                 << m_resumeFrom + m_remoteSize;
            QFile::remove(partial);
            QFile::remove(offerMarkOf(partial));
            m_s.prompter.show(this, MessageKind::Error, text(keys::kFailtrans));
            close();
            return;
        }
        if (!QFile::rename(partial, target)) {
            // The partial file stays and a later OK can resume it.
            m_s.prompter.show(this, MessageKind::Error, text(keys::kFailtrans));
            // With the flags already cleared, later ticks stay idle until another transfer
            // finishes.
            m_completionTimer.start();
            return;
        }
        QFile::remove(offerMarkOf(partial));
        // With auto-close on, a success closes the window without a message.
        if (!m_s.settings.flag(settings::kAutoCloseTransfers, ownId))
            m_s.prompter.show(this, MessageKind::Information, text(keys::kSuctrans));
        if (m_s.settings.flag(settings::kOpenFolderAfterTransfer, ownId))
            openFolder(QFileInfo(target).absolutePath());
    }
    close();
}

void TransferWindow::cancel() {
    // Set before the abort so that onFinished ignores the finished signal that follows.
    m_cancelled = true;
    m_ftp.abort();
    close();
}

void TransferWindow::closeEvent(QCloseEvent* event) {
    // Closing stops what runs; a cancelled upload tells nobody.
    if (m_ftp.isRunning()) {
        m_cancelled = true;
        m_ftp.abort();
    }
    unregister();
    QWidget::closeEvent(event);
}

// Teardown requested from outside: aborts, unregisters and hides without a close event, and leaves
// the deletion to the event loop.
void TransferWindow::dispose() {
    m_cancelled = true;
    m_ftp.abort();
    unregister();
    hide();
    deleteLater();
}

void TransferWindow::unregister() {
    // A window that went calls no more (it may be freed only later, after
    // the services its alert asks).
    m_alert.stop();
    if (!m_registered) return;
    m_registered = false;
    m_s.windows.remove(this);
}

}  // namespace kiv::client
