#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>

#include "common/Bytes.h"
#include "common/CodePage.h"
#include "common/RecordReader.h"

namespace kiv::client {

class RecordRouter;
class TransferHandle;
class WindowRegistry;

// A file another user put on the relay for us ("filesend").
struct FileOffer {
    QString senderId, senderName;
    QString note;
    QString sendTime;
    QString fileName;    // as the sender named it; never used as a path as it is
    QString storedName;  // its name on the relay
};

// A file the user stored on the relay, to offer to colleagues.
struct FileAnnouncement {
    QString ownId, ownName;
    QStringList toIds, toNames;  // the names as shown for each id (may be fewer)
    QString note;
    QString fileName;    // as offered
    QString storedName;  // its name on the relay
    QDateTime sendTime;
};

// Takes the "filesend" records the server relays and hands each offer to
// the handler the UI registers (which opens a receive window).
//
// At most maxWindows receive windows are open at once, so that a flood of
// offers cannot bury the desktop in windows (each with its own alert). An
// offer beyond them waits, in the order offers arrived, and gets its window
// as soon as one of the open ones closes: none is lost. When every window
// goes (sign-out, a new sign-in: WindowRegistry::disposeAll) the waiting
// offers go with them. GUI thread.
class FileOffers {
  public:
    // Opens a receive window for the offer, registered in the
    // WindowRegistry, and returns it (nullptr when none opened).
    using Handler = std::function<TransferHandle*(const FileOffer&)>;
    // Registers for "filesend" with the router and follows the transfer
    // windows of `windows`, which must outlive this object.
    FileOffers(RecordRouter& router, WindowRegistry& windows, const common::CodePage& codePage);
    ~FileOffers();
    FileOffers(const FileOffers&) = delete;
    FileOffers& operator=(const FileOffers&) = delete;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Offers a stored file to each recipient: one "filesend" each, all in
    // one write through sendRecords. False when the write failed.
    bool announce(const FileAnnouncement& announcement) const;
    // Writes whole records to the server (set by the client core).
    std::function<bool(const common::Bytes&)> sendRecords;
    // The bytes of text a note and a file name hold in the record.
    static int maxNoteBytes();
    static int maxFileNameBytes();
    // The offers waiting for a receive window, oldest first.
    const std::deque<FileOffer>& waiting() const { return m_waiting; }
    // How many receive windows may be open at once.
    int maxWindows = 10;

  private:
    void receive(const common::RawRecord& record);
    void windowRemoved(TransferHandle* window);
    void openWaiting();

    WindowRegistry& m_windows;
    const common::CodePage& m_codePage;
    Handler m_handler;
    QList<TransferHandle*> m_open;  // the receive windows opened here and still registered
    std::deque<FileOffer> m_waiting;
};

// The longest name of at most `maxBytes` bytes in `cp` made from `name`:
// the stem is shortened and the extension kept, cutting at character
// boundaries. A name that fits is returned as it is.
QString fitFileName(const QString& name, int maxBytes, const common::CodePage& cp);

// A received file name made safe to propose in a folder: no folder parts
// ("/", "\\"), no "..", no control characters, no names the file systems
// reserve ("CON", "NUL", "COM1"...), no leading or trailing dots and blanks.
// What is left is never empty.
QString safeReceivedName(const QString& name);

}  // namespace kiv::client
