#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "common/CodePage.h"
#include "common/RecordReader.h"

namespace kiv::client {

class RecordRouter;

// A file another user put on the relay for us ("filesend").
struct FileOffer {
    QString senderId, senderName;
    QString note;
    QString sendTime;
    QString fileName;    // as the sender named it; never used as a path as it is
    QString storedName;  // its name on the relay
};

// Takes the "filesend" records the server relays and hands each offer to
// the handler the UI registers (which opens a receive window). GUI thread.
class FileOffers {
  public:
    using Handler = std::function<void(const FileOffer&)>;
    FileOffers(RecordRouter& router, const common::CodePage& codePage);
    void setHandler(Handler handler) { m_handler = std::move(handler); }

  private:
    void receive(const common::RawRecord& record);
    const common::CodePage& m_codePage;
    Handler m_handler;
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
