#include "client/core/FileOffers.h"

#include <QRegularExpression>

#include "client/core/RecordRouter.h"
#include "common/MessageRecords.h"

namespace kiv::client {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

int wireBytes(const QString& text, const common::CodePage& cp) {
    return static_cast<int>(cp.toWire(text.toStdString()).size());
}

}  // namespace

FileOffers::FileOffers(RecordRouter& router, const common::CodePage& codePage) : m_codePage(codePage) {
    router.setReceiver(common::Command::FileSend, [this](const common::RawRecord& r) { receive(r); });
}

void FileOffers::receive(const common::RawRecord& record) {
    const auto r = common::FileSendRecord::decode(record.bytes, m_codePage);
    if (!r || !m_handler) return;
    m_handler(FileOffer{q(r->senderId), q(r->senderName), q(r->note), q(r->sendTime), q(r->fileName),
                        q(r->storedName)});
}

QString fitFileName(const QString& name, int maxBytes, const common::CodePage& cp) {
    if (wireBytes(name, cp) <= maxBytes) return name;
    const int dot = name.lastIndexOf('.');
    // An extension is kept when it is short enough to leave room for a stem.
    QString extension = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
    if (wireBytes(extension, cp) >= maxBytes) extension.clear();
    QString stem = extension.isEmpty() ? name : name.left(dot);
    const int room = maxBytes - wireBytes(extension, cp);
    // Whole characters only (a surrogate pair is one).
    while (!stem.isEmpty() && wireBytes(stem, cp) > room) {
        stem.chop(1);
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
    out.replace("..", "_");
    while (!out.isEmpty() && (out.front() == '.' || out.front() == ' ')) out.remove(0, 1);
    while (!out.isEmpty() && (out.back() == '.' || out.back() == ' ')) out.chop(1);
    static const QRegularExpression reserved(R"(^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\..*)?$)",
                                             QRegularExpression::CaseInsensitiveOption);
    if (reserved.match(out).hasMatch()) out.prepend('_');
    return out.isEmpty() ? QString("file") : out;
}

}  // namespace kiv::client
