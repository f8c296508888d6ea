#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "client/core/FileOffers.h"
#include "client/core/FtpTransfer.h"
#include "client/core/WindowHandles.h"
#include "client/ui/ArrivalAlert.h"
#include "common/CodePage.h"
#include "common/Translations.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTextEdit;

namespace kiv::client {

class ClientSession;
class ClientSettings;
class Connection;
class Prompter;
class ServerProbe;
class SoundEffects;
class WindowRegistry;

// Beside a partial download `partial` ("<target>.im"), hidden: the relay
// name of the offer it belongs to. An unattended reception continues only a
// partial file of its own offer; it starts any other one afresh.
void markPartialOffer(const QString& partial, const QString& storedName);

// A file transfer window: its "Send" page stores a file on the server's
// relay under a fresh GUID name and then tells each recipient with a
// "filesend" record; its "Receive" page fetches an offered file into a
// partial file (target + ".im", resumable) and gives it the target's name
// when complete. Speed, time left and a progress bar show while it runs;
// Cancel stops it (a cancelled upload tells nobody).
//
// The transfer runs on the event loop (FtpTransfer), so the window and the
// rest of the client stay usable. Closing the window cancels what runs and
// frees it. GUI thread only.
class TransferWindow : public QWidget, public TransferHandle {
    Q_OBJECT
  public:
    struct Services {
        ClientSession& session;
        Connection& connection;
        const ServerProbe& probe;
        ClientSettings& settings;
        SoundEffects& sounds;
        WindowRegistry& windows;
        const FileOffers& offers;
        const common::Translations& texts;
        const common::CodePage& codePage;
        Prompter& prompter;
        QString programFolder;  // with its trailing "/"
    };
    // The offered file's name on the relay (receiving), or the name given to
    // the upload (sending).
    const QString& storedName() const { return m_storedName; }
    // The longest file name and note the "filesend" record holds.
    static inline const int kMaxFileNameBytes = FileOffers::maxFileNameBytes();
    static inline const int kMaxNoteBytes = FileOffers::maxNoteBytes();

    // A send window for these recipients (names in the same order).
    TransferWindow(Services services, QStringList ids, QStringList names);
    // A receive window for an offered file; with "AUTORECFILE" it starts by
    // itself a second later unless the file is already in the folder.
    TransferWindow(Services services, const FileOffer& offer);
    ~TransferWindow() override;

    // The send page offers a screen shot: the file at `jpegPath` travels as
    // `offeredName` (editable); `temporaryFiles` go when the window does.
    void setScreenShot(const QString& jpegPath, const QString& offeredName,
                       const QStringList& temporaryFiles);

    void dispose() override;
    bool isReceiving() const { return m_receiving; }
    // The receive page's arrival alert: one tick (its timer calls it every
    // 100 ms), and whether it still runs.
    void notifyTick() { m_alert.tick(); }
    bool isNotifying() const { return m_alert.isActive(); }

    // The OK button; `automatic`: pressed by the automatic reception.
    void ok(bool automatic = false);
    void cancel();
    // One tick of the completion check (its timer calls it every second).
    void completionTick();
    FtpTransfer& ftp() { return m_ftp; }

    // Where a file is saved and which file is sent, when the boxes are
    // empty (tests replace them); default: the file dialogs.
    std::function<QString(const QString& proposed, const QString& folder)> chooseSavePath;
    std::function<QString()> chooseFileToSend;
    // Shows a folder in the desktop's file manager (tests replace it).
    std::function<void(const QString& folder)> openFolder;

    // The components, by their names.
    QStackedWidget* pages;  // 0 receive, 1 send
    QLabel* fromLabel;
    QLabel* fileNameLabel;
    QLineEdit* targetEdit;
    QPushButton* saveAsButton;
    QTextEdit* receivedNote;
    QLabel* toLabel;
    QLineEdit* pathEdit;
    QLineEdit* screenShotNameEdit;
    QPushButton* selectFileButton;
    QTextEdit* noteEdit;
    QPushButton* okButton;
    QPushButton* cancelButton;
    QLabel* speedLabel;
    QLabel* timeLeftLabel;
    QProgressBar* progressBar;
    QTimer autoOkTimer;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    TransferWindow(Services services, bool receiving);
    QString text(common::TextKey key) const;
    void build();
    bool chooseTarget(FtpTarget& target);
    void startSend();
    void startReceive(bool automatic);
    void afterSize(FtpTransfer::Outcome outcome, qint64 size, bool automatic);
    void onStarted(qint64 total);
    void onProgress(qint64 moved);
    void onFinished(FtpTransfer::Outcome outcome, qint64 size, const QString& error);
    void sendNotices();
    void setBar(qint64 value);
    void unregister();

    Services m_s;
    bool m_receiving;
    FtpTransfer m_ftp;
    FtpTarget m_target;
    QStringList m_toIds, m_toNames;
    QString m_fileName, m_storedName;
    QString m_screenShotPath;
    QStringList m_temporaryFiles;
    qint64 m_remoteSize = 0, m_resumeFrom = 0, m_barMax = 0;
    QElapsedTimer m_started;
    enum class Step { Idle, Size, Upload, Download } m_step = Step::Idle;
    bool m_cancelled = false, m_done = false, m_failed = false, m_registered = false;
    bool m_automatic = false;
    QTimer m_completionTimer;
    ArrivalAlert m_alert;
};

// "123.45 KB/s" for a number of bytes moved in a number of seconds.
QString speedText(qint64 bytes, double seconds);
// "hh:mm:ss" (at least two digits each) for a count of seconds.
QString clockText(int seconds);

}  // namespace kiv::client
