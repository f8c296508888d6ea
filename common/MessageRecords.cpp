#include "common/MessageRecords.h"

#include "common/Record.h"

namespace kiv::common {
namespace {

std::optional<RecordView> bodyOf(ByteView record, Command c) {
    auto v = splitRecord(record);
    if (!v || v->info->id != c) return std::nullopt;
    return v;
}

}  // namespace

Bytes ChatRecord::encode(const CodePage& cp) const {
    const std::string wireText = cp.toWire(text);
    return buildRecord(
        Command::Chat, cp,
        [&](FieldWriter& w) {
            w.cText(0, 21, senderId);
            w.cText(21, 21, senderName);
            w.cText(42, 21, receiverId);
            w.cText(63, 21, receiverName);
            w.cText(84, 17, fontColor);
            w.cText(101, 31, fontName);
            w.cText(132, 21, sendTime);
            w.i16(153, fontSize);
            w.u8(155, bold);
            w.u8(156, italic);
            w.u8(157, underline);
            w.u8(160, offline);
        },
        {wireText});
}

std::optional<ChatRecord> ChatRecord::decode(ByteView record, const CodePage& cp) {
    auto v = bodyOf(record, Command::Chat);
    if (!v) return std::nullopt;
    FieldReader r(v->body, cp);
    ChatRecord c;
    c.senderId = r.cText(0, 21);
    c.senderName = r.cText(21, 21);
    c.receiverId = r.cText(42, 21);
    c.receiverName = r.cText(63, 21);
    c.fontColor = r.cText(84, 17);
    c.fontName = r.cText(101, 31);
    c.sendTime = r.cText(132, 21);
    c.fontSize = r.i16(153);
    c.bold = r.u8(155);
    c.italic = r.u8(156);
    c.underline = r.u8(157);
    c.offline = r.u8(160);
    c.text = cp.fromWire(asChars(v->tails[0]));
    return c;
}

Bytes MultChatRecord::encode(const CodePage& cp) const {
    const std::string wireMembers = cp.toWire(members);
    const std::string wireText = cp.toWire(text);
    return buildRecord(
        Command::MultChat, cp,
        [&](FieldWriter& w) {
            w.cText(0, 41, conversationId);
            w.cText(123, 21, senderId);
            w.cText(144, 21, senderName);
            w.cText(167, 17, fontColor);
            w.cText(184, 31, fontName);
            w.cText(215, 21, sendTime);
            w.i16(236, fontSize);
            w.u8(238, bold);
            w.u8(239, italic);
            w.u8(240, underline);
            w.u8(243, offline);
        },
        {wireMembers, wireText});
}

std::optional<MultChatRecord> MultChatRecord::decode(ByteView record, const CodePage& cp) {
    auto v = bodyOf(record, Command::MultChat);
    if (!v) return std::nullopt;
    FieldReader r(v->body, cp);
    MultChatRecord m;
    m.conversationId = r.cText(0, 41);
    m.senderId = r.cText(123, 21);
    m.senderName = r.cText(144, 21);
    m.fontColor = r.cText(167, 17);
    m.fontName = r.cText(184, 31);
    m.sendTime = r.cText(215, 21);
    m.fontSize = r.i16(236);
    m.bold = r.u8(238);
    m.italic = r.u8(239);
    m.underline = r.u8(240);
    m.offline = r.u8(243);
    m.members = cp.fromWire(asChars(v->tails[0]));
    m.text = cp.fromWire(asChars(v->tails[1]));
    return m;
}

Bytes FileSendRecord::encode(const CodePage& cp) const {
    return buildRecord(Command::FileSend, cp, [&](FieldWriter& w) {
        w.cText(0, 21, senderId);
        w.cText(21, 21, senderName);
        w.cText(42, 21, receiverId);
        w.cText(63, 21, receiverName);
        w.cText(84, 256, note);
        w.cText(340, 21, sendTime);
        w.cText(361, 51, fileName);
        w.cText(412, 41, storedName);
    });
}

std::optional<FileSendRecord> FileSendRecord::decode(ByteView record, const CodePage& cp) {
    auto v = bodyOf(record, Command::FileSend);
    if (!v) return std::nullopt;
    FieldReader r(v->body, cp);
    FileSendRecord f;
    f.senderId = r.cText(0, 21);
    f.senderName = r.cText(21, 21);
    f.receiverId = r.cText(42, 21);
    f.receiverName = r.cText(63, 21);
    f.note = r.cText(84, 256);
    f.sendTime = r.cText(340, 21);
    f.fileName = r.cText(361, 51);
    f.storedName = r.cText(412, 41);
    return f;
}

std::string receiverIdOf(ByteView record, const CodePage& cp) {
    return FieldReader(record.subspan(kHeaderSize), cp).cText(42, 21);
}

}  // namespace kiv::common
