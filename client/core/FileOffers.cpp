/*
 * Queues relayed file offers and opens receive windows for them through the UI's handler, at most
 * maxWindows at a time, and builds the outgoing offer records. receive decodes each record into
 * the waiting queue and calls openWaiting; windowRemoved, hooked into the WindowRegistry, frees a
 * slot and drains the queue again; a registry-wide dispose drops both lists. The destructor
 * unhooks those registry callbacks so they are not left pointing at this object. Two free helpers
 * fit a file name to a byte limit and clean a received name.
 */
#include "client/core/FileOffers.h"

#include <QDebug>
#include <QRegularExpression>

#include "client/core/MessageTime.h"
#include "client/core/RecordRouter.h"
#include "client/core/WindowRegistry.h"
#include "common/MessageRecords.h"

namespace kiv::client {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Lengths are measured in the wire encoding, the unit every limit in fitFileName is given in.
int wireBytes(const QString& text, const common::CodePage& cp) {
    return static_cast<int>(cp.toWire(text.toStdString()).size());
}

}  // namespace

FileOffers::FileOffers(RecordRouter& router, WindowRegistry& windows, const common::CodePage& codePage)
    : m_windows(windows), m_codePage(codePage) {
    // From here on every relayed "filesend" record goes to receive().
    router.setReceiver(common::Command::FileSend, [this](const common::RawRecord& r) { receive(r); });
    m_windows.onTransferRemoved = [this](TransferHandle* w) { windowRemoved(w); };
    m_windows.onDisposedAll = [this] {
        if (!m_waiting.empty())
            qWarning().noquote() << m_waiting.size() << "file offer(s) that waited for a window were closed";
        m_open.clear();
        m_waiting.clear();
    };
}

bool FileOffers::announce(const FileAnnouncement& a) const {
    common::Bytes all;
    const std::string sendTime = sendTimeText(a.sendTime).toStdString();
    for (int i = 0; i < a.toIds.size(); ++i) {
        common::FileSendRecord r;
        r.senderId = a.ownId.toStdString();
        r.senderName = a.ownName.toStdString();
        r.receiverId = a.toIds[i].toStdString();
        // A recipient without a matching name entry gets an empty receiver name.
        r.receiverName = i < a.toNames.size() ? a.toNames[i].toStdString() : std::string();
        r.note = a.note.toStdString();
        r.sendTime = sendTime;
        r.fileName = a.fileName.toStdString();
        r.storedName = a.storedName.toStdString();
        const common::Bytes one = r.encode(m_codePage);
        all.insert(all.end(), one.begin(), one.end());
    }
    // Also false when no writer was set.
    return sendRecords && sendRecords(all);
}

int FileOffers::maxNoteBytes() {
    return static_cast<int>(common::FileSendRecord::capacity(&common::FileSendRecord::note));
}

int FileOffers::maxFileNameBytes() {
    return static_cast<int>(common::FileSendRecord::capacity(&common::FileSendRecord::fileName));
}

FileOffers::~FileOffers() {
    m_windows.onTransferRemoved = nullptr;
    m_windows.onDisposedAll = nullptr;
}

void FileOffers::receive(const common::RawRecord& record) {
    const auto r = common::FileSendRecord::decode(record.bytes, m_codePage);
    // A record that does not decode, or that arrives before a handler is set, is dropped rather
    // than queued.
    if (!r || !m_handler) return;
    m_waiting.push_back(FileOffer{q(r->senderId), q(r->senderName), q(r->note), q(r->sendTime),
                                  q(r->fileName), q(r->storedName)});
    openWaiting();
}

void FileOffers::windowRemoved(TransferHandle* window) {
    // Only a window opened here frees a slot; other transfer windows closing change nothing.
    if (m_open.removeAll(window) > 0) openWaiting();
}

void FileOffers::openWaiting() {
    // A handler that returns nullptr uses up the offer without taking a slot, so the loop goes on
    // with the next one. With 10 windows open and 3 offers waiting nothing opens until one closes,
    // then exactly one opens.
    while (m_handler && !m_waiting.empty() && m_open.size() < maxWindows) {
        // Copied before pop_front, which would leave a reference to the front dangling.
        const FileOffer offer = m_waiting.front();
        m_waiting.pop_front();
        if (TransferHandle* w = m_handler(offer)) m_open.append(w);
    }
}

QString fitFileName(const QString& name, int maxBytes, const common::CodePage& cp) {
    if (wireBytes(name, cp) <= maxBytes) return name;
    const int dot = name.lastIndexOf('.');
    // An extension is kept when it is short enough to leave room for a stem.
    QString extension = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
    // An extension that alone fills the limit is dropped and the whole name is shortened instead.
    if (wireBytes(extension, cp) >= maxBytes) extension.clear();
    QString stem = extension.isEmpty() ? name : name.left(dot);
    const int room = maxBytes - wireBytes(extension, cp);
    // Whole characters only (a surrogate pair is one).
    while (!stem.isEmpty() && wireBytes(stem, cp) > room) {
        stem.chop(1);
        // If the chop left a high surrogate at the end, it goes too, so no half pair is kept.
        if (!stem.isEmpty() && stem.back().isHighSurrogate()) stem.chop(1);
    }
    return stem + extension;
}

QString safeReceivedName(const QString& name) {
    QString out;
    for (const QChar c : name) {
        if (c == '/' || c == '\\' || c == ':' || c.category() == QChar::Other_Control)
            out += '_';
        else
            out += c;
    }
    // Runs after separators became "_", so no ".." can be left in front of a folder part.
    out.replace("..", "_");
    while (!out.isEmpty() && (out.front() == '.' || out.front() == ' ')) out.remove(0, 1);
    while (!out.isEmpty() && (out.back() == '.' || out.back() == ' ')) out.chop(1);
    // Device names match with or without an extension and in any case, after trimming: "con.txt"
    // becomes "_con.txt".
    static const QRegularExpression reserved(R"(^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\..*)?$)",
                                             QRegularExpression::CaseInsensitiveOption);
    if (reserved.match(out).hasMatch()) out.prepend('_');
    // A name that cleans to nothing, such as ".", becomes "file".
    return out.isEmpty() ? QString("file") : out;
}

}  // namespace kiv::client
