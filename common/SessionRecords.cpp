#include "common/SessionRecords.h"

#include "common/Record.h"

namespace kiv::common {
namespace {

// The body of a record of kind `c`, or nullopt.
std::optional<RecordView> bodyOf(ByteView record, Command c) {
    auto v = splitRecord(record);
    if (!v || v->info->id != c) return std::nullopt;
    return v;
}

}  // namespace

Bytes LoginRecord::encode(const CodePage& cp) const {
    return buildRecord(Command::Login, cp, [&](FieldWriter& w) {
        w.cText(0, 21, userId);
        w.rawCText(21, 21, encryptedPassword);
        w.u8(42, directoryFlag);
    });
}

std::optional<LoginRecord> LoginRecord::decode(ByteView record, const CodePage& cp) {
    auto v = bodyOf(record, Command::Login);
    if (!v) return std::nullopt;
    FieldReader r(v->body, cp);
    return LoginRecord{r.cText(0, 21), r.rawCText(21, 21), r.u8(42)};
}

Bytes encodeAlive() {
    return buildRecord(Command::Alive, CodePage::utf8(), [](FieldWriter&) {});
}

Bytes StatusRecord::encode(const CodePage& cp) const {
    return buildRecord(Command::Status, cp, [&](FieldWriter& w) {
        w.cText(0, 21, userId);
        w.shortText(21, 10, presence);
    });
}

std::optional<StatusRecord> StatusRecord::decode(ByteView record, const CodePage& cp) {
    auto v = bodyOf(record, Command::Status);
    if (!v) return std::nullopt;
    FieldReader r(v->body, cp);
    return StatusRecord{r.cText(0, 21), r.shortText(21, 10)};
}

Bytes ChgPassRecord::encode(const CodePage& cp) const {
    return buildRecord(Command::ChgPass, cp, [&](FieldWriter& w) {
        w.cText(0, 21, userId);
        w.cText(21, 21, newPassword);
    });
}

std::optional<ChgPassRecord> ChgPassRecord::decode(ByteView record, const CodePage& cp) {
    auto v = bodyOf(record, Command::ChgPass);
    if (!v) return std::nullopt;
    FieldReader r(v->body, cp);
    return ChgPassRecord{r.cText(0, 21), r.cText(21, 21)};
}

Bytes ChgInfoRecord::encode(const CodePage& cp) const {
    return buildRecord(Command::ChgInfo, cp, [&](FieldWriter& w) {
        w.cText(0, 21, userId);
        w.cText(21, 31, firstName);
        w.cText(52, 31, lastName);
        w.cText(83, 11, gender);
        w.cText(94, 21, jobTitle);
        w.cText(115, 21, email);
        w.cText(136, 51, address);
        w.cText(187, 11, postCode);
        w.cText(198, 21, handSet);
        w.cText(219, 21, phone);
        w.cText(240, 21, state);
        w.cText(261, 21, city);
        w.shortText(282, 20, birthday);
        w.cText(303, 256, remark);
        w.cText(559, 21, fax);
    });
}

std::optional<ChgInfoRecord> ChgInfoRecord::decode(ByteView record, const CodePage& cp) {
    auto v = bodyOf(record, Command::ChgInfo);
    if (!v) return std::nullopt;
    FieldReader r(v->body, cp);
    ChgInfoRecord c;
    c.userId = r.cText(0, 21);
    c.firstName = r.cText(21, 31);
    c.lastName = r.cText(52, 31);
    c.gender = r.cText(83, 11);
    c.jobTitle = r.cText(94, 21);
    c.email = r.cText(115, 21);
    c.address = r.cText(136, 51);
    c.postCode = r.cText(187, 11);
    c.handSet = r.cText(198, 21);
    c.phone = r.cText(219, 21);
    c.state = r.cText(240, 21);
    c.city = r.cText(261, 21);
    c.birthday = r.shortText(282, 20);
    c.remark = r.cText(303, 256);
    c.fax = r.cText(559, 21);
    return c;
}

Bytes SucLogRecord::encode(const CodePage& cp) const { return encodeWithWireDirectory(cp.toWire(directoryText), cp); }

Bytes SucLogRecord::encodeHead(std::size_t directoryBytes, std::size_t onlineBytes, const CodePage& cp) const {
    if (directoryBytes > 0x7FFFFFFF) throw TailTooLong("directory text too long for \"suclog\"");
    if (onlineBytes > 0x7FFFFFFF) throw TailTooLong("online list too long for \"suclog\"");
    Bytes head = encodeWire({}, {}, cp);
    const auto& tails = commandInfo(Command::SucLog).tails;
    MutableByteView body = MutableByteView(head).subspan(kHeaderSize);
    putI32(body, tails[0].offset, static_cast<std::int32_t>(directoryBytes));
    putI32(body, tails[1].offset, static_cast<std::int32_t>(onlineBytes));
    return head;
}

Bytes SucLogRecord::encodeWithWireDirectory(std::string_view dir, const CodePage& cp) const {
    return encodeWire(dir, cp.toWire(onlineListText), cp);
}

Bytes SucLogRecord::encodeWire(std::string_view dir, std::string_view online, const CodePage& cp) const {
    return buildRecord(
        Command::SucLog, cp,
        [&](FieldWriter& w) {
            w.cText(0, 21, displayName);
            w.cText(21, 51, serverAddresses);
            w.u16(125, tcpPort);
            w.u16(127, ftpPort);
            w.u16(129, udpPort);
            w.cText(131, 10, rights);
            w.u8(141, encryptMessages);
            w.i32(142, fileLimitMB);
        },
        {dir, online});
}

std::optional<SucLogRecord> SucLogRecord::decode(ByteView record, const CodePage& cp) {
    auto v = bodyOf(record, Command::SucLog);
    if (!v) return std::nullopt;
    FieldReader r(v->body, cp);
    SucLogRecord s;
    s.displayName = r.cText(0, 21);
    s.serverAddresses = r.cText(21, 51);
    s.tcpPort = r.u16(125);
    s.ftpPort = r.u16(127);
    s.udpPort = r.u16(129);
    s.rights = r.cText(131, 10);
    s.encryptMessages = r.u8(141);
    s.fileLimitMB = r.i32(142);
    s.directoryText = cp.fromWire(asChars(v->tails[0]));
    s.onlineListText = cp.fromWire(asChars(v->tails[1]));
    return s;
}

Bytes FailLogRecord::encode(const CodePage& cp) const {
    return buildRecord(Command::FailLog, cp, [&](FieldWriter& w) { w.cText(0, 101, reason); });
}

std::optional<FailLogRecord> FailLogRecord::decode(ByteView record, const CodePage& cp) {
    auto v = bodyOf(record, Command::FailLog);
    if (!v) return std::nullopt;
    return FailLogRecord{FieldReader(v->body, cp).cText(0, 101)};
}

Bytes KikOutRecord::encode(const CodePage& cp) const {
    return buildRecord(Command::KikOut, cp, [&](FieldWriter& w) { w.cText(0, 256, reason); });
}

std::optional<KikOutRecord> KikOutRecord::decode(ByteView record, const CodePage& cp) {
    auto v = bodyOf(record, Command::KikOut);
    if (!v) return std::nullopt;
    return KikOutRecord{FieldReader(v->body, cp).cText(0, 256)};
}

}  // namespace kiv::common
