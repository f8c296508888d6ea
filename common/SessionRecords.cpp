/*
 * Binds each session record struct to one compile-time layout that lists every body field with its
 * member, offset and width, plus two text tails for "suclog". Every encode and decode is then a
 * single call into the shared layout helpers, so these tables are the only place field positions
 * live. Each layout goes through a static_assert of fitsCommand, so a layout that check rejects
 * stops the build. userIdOf reads the user id from raw bytes through one field descriptor, which
 * works only because the three record kinds place that field alike.
 */
#include "common/SessionRecords.h"

#include <tuple>

#include "common/Record.h"
#include "common/RecordLayout.h"

namespace kiv::common {
namespace {

using namespace layout;

// clang-format off
constexpr auto kLogin = recordLayout(Command::Login, std::tuple{
    cText(&LoginRecord::userId, 0, 21),
    rawCText(&LoginRecord::encryptedPassword, 21, 21),
    u8(&LoginRecord::directoryFlag, 42),
});
// Checked at compile time, so a layout that fitsCommand rejects fails the build instead of
// producing wrong bytes at run time.
static_assert(fitsCommand(kLogin));

// Named because userIdOf reads them from the raw bytes of any of the three kinds.
constexpr auto kStatusUserId = cText(&StatusRecord::userId, 0, 21);
constexpr auto kChgPassUserId = cText(&ChgPassRecord::userId, 0, 21);
constexpr auto kChgInfoUserId = cText(&ChgInfoRecord::userId, 0, 21);
// userIdOf reads chgpass and chginfo records through kStatusUserId alone; this assertion keeps
// that correct by failing the build if the three user id fields ever differ in offset or width.
static_assert(kStatusUserId.offset == kChgPassUserId.offset && kStatusUserId.width == kChgPassUserId.width &&
              kStatusUserId.offset == kChgInfoUserId.offset && kStatusUserId.width == kChgInfoUserId.width);

constexpr auto kStatus = recordLayout(Command::Status, std::tuple{
    kStatusUserId,
    shortText(&StatusRecord::presence, 21, 10),
});
static_assert(fitsCommand(kStatus));

constexpr auto kChgPass = recordLayout(Command::ChgPass, std::tuple{
    kChgPassUserId,
    cText(&ChgPassRecord::newPassword, 21, 21),
});
static_assert(fitsCommand(kChgPass));

// The fields are packed back to back: firstName at 21 plus 31 gives lastName's 52, and birthday as
// ShortText[20] takes 21 bytes from 282, ending where remark starts at 303. The last field is fax,
// 559 plus 21, which ends the body at 580; 16 header bytes plus 580 give the 596 bytes the header
// names.
constexpr auto kChgInfo = recordLayout(Command::ChgInfo, std::tuple{
    kChgInfoUserId,
    cText(&ChgInfoRecord::firstName, 21, 31),
    cText(&ChgInfoRecord::lastName, 52, 31),
    cText(&ChgInfoRecord::gender, 83, 11),
    cText(&ChgInfoRecord::jobTitle, 94, 21),
    cText(&ChgInfoRecord::email, 115, 21),
    cText(&ChgInfoRecord::address, 136, 51),
    cText(&ChgInfoRecord::postCode, 187, 11),
    cText(&ChgInfoRecord::handSet, 198, 21),
    cText(&ChgInfoRecord::phone, 219, 21),
    cText(&ChgInfoRecord::state, 240, 21),
    cText(&ChgInfoRecord::city, 261, 21),
    shortText(&ChgInfoRecord::birthday, 282, 20),
    cText(&ChgInfoRecord::remark, 303, 256),
    cText(&ChgInfoRecord::fax, 559, 21),
});
static_assert(fitsCommand(kChgInfo));

// Bytes 72 to 124 of the body are not used.
constexpr auto kSucLog = recordLayout(
    Command::SucLog,
    std::tuple{
        cText(&SucLogRecord::displayName, 0, 21),
        cText(&SucLogRecord::serverAddresses, 21, 51),
        u16(&SucLogRecord::tcpPort, 125),
        u16(&SucLogRecord::ftpPort, 127),
        u16(&SucLogRecord::udpPort, 129),
        cText(&SucLogRecord::rights, 131, 10),
        u8(&SucLogRecord::encryptMessages, 141),
        i32(&SucLogRecord::fileLimitMB, 142),
    },
    std::tuple{textTail(&SucLogRecord::directoryText), textTail(&SucLogRecord::onlineListText)});
// The last fixed field is fileLimitMB, whose 4 bytes at 142 end at 146, where the two tail length
// fields begin. encodeHead reads their offsets from commandInfo(Command::SucLog).tails rather than
// repeating them here.
static_assert(fitsCommand(kSucLog));

constexpr auto kFailLog = recordLayout(Command::FailLog, std::tuple{cText(&FailLogRecord::reason, 0, 101)});
static_assert(fitsCommand(kFailLog));

constexpr auto kKikOut = recordLayout(Command::KikOut, std::tuple{cText(&KikOutRecord::reason, 0, 256)});
static_assert(fitsCommand(kKikOut));
// clang-format on

}  // namespace

Bytes LoginRecord::encode(const CodePage& cp) const { return encodeRecord(kLogin, *this, cp); }

std::optional<LoginRecord> LoginRecord::decode(ByteView record, const CodePage& cp) {
    return decodeRecord<LoginRecord>(kLogin, record, cp);
}

// No field is written, so the code page passed has no effect and the result is the bare header.
Bytes encodeAlive() {
    return buildRecord(Command::Alive, CodePage::utf8(), [](FieldWriter&) {});
}

Bytes StatusRecord::encode(const CodePage& cp) const { return encodeRecord(kStatus, *this, cp); }

std::optional<StatusRecord> StatusRecord::decode(ByteView record, const CodePage& cp) {
    return decodeRecord<StatusRecord>(kStatus, record, cp);
}

Bytes ChgPassRecord::encode(const CodePage& cp) const { return encodeRecord(kChgPass, *this, cp); }

std::optional<ChgPassRecord> ChgPassRecord::decode(ByteView record, const CodePage& cp) {
    return decodeRecord<ChgPassRecord>(kChgPass, record, cp);
}

// The capacity is looked up by member pointer in the same layout that encode uses, so a limit
// taken from it always matches the encoded width; remark's CText[256], for instance, keeps at most
// 255 bytes.
std::size_t ChgInfoRecord::capacity(std::string ChgInfoRecord::*member) { return textCapacity(kChgInfo, member); }
std::size_t ChgPassRecord::capacity(std::string ChgPassRecord::*member) { return textCapacity(kChgPass, member); }

Bytes ChgInfoRecord::encode(const CodePage& cp) const { return encodeRecord(kChgInfo, *this, cp); }

std::optional<ChgInfoRecord> ChgInfoRecord::decode(ByteView record, const CodePage& cp) {
    return decodeRecord<ChgInfoRecord>(kChgInfo, record, cp);
}

Bytes SucLogRecord::encode(const CodePage& cp) const { return encodeRecord(kSucLog, *this, cp); }

// Encodes the record with empty tails, which yields the header and body with both length fields at
// 0, and then overwrites those fields with the real sizes. The wire fields are signed 32-bit, so a
// size above 0x7FFFFFFF throws TailTooLong; without this check, a 3 GiB directory would be written
// as a negative length.
Bytes SucLogRecord::encodeHead(std::size_t directoryBytes, std::size_t onlineBytes, const CodePage& cp) const {
    if (directoryBytes > 0x7FFFFFFF) throw TailTooLong("directory text too long for \"suclog\"");
    if (onlineBytes > 0x7FFFFFFF) throw TailTooLong("online list too long for \"suclog\"");
    Bytes head = encodeWire({}, {}, cp);
    const auto& tails = commandInfo(Command::SucLog).tails;
    // The tail length offsets count from the start of the body, so the view skips the header
    // first.
    MutableByteView body = MutableByteView(head).subspan(kHeaderSize);
    putI32(body, tails[0].offset, static_cast<std::int32_t>(directoryBytes));
    putI32(body, tails[1].offset, static_cast<std::int32_t>(onlineBytes));
    return head;
}

Bytes SucLogRecord::encodeWithWireDirectory(std::string_view dir, const CodePage& cp) const {
    // Only the online list is converted here; the directory is used as given because it is already
    // in the code page.
    return encodeWire(dir, cp.toWire(onlineListText), cp);
}

Bytes SucLogRecord::encodeWire(std::string_view dir, std::string_view online, const CodePage& cp) const {
    // Both tails go in as wire bytes and are not converted; the fixed fields still use cp.
    return encodeRecordWireTails(kSucLog, *this, cp, {dir, online});
}

std::optional<SucLogRecord> SucLogRecord::decode(ByteView record, const CodePage& cp) {
    return decodeRecord<SucLogRecord>(kSucLog, record, cp);
}

Bytes FailLogRecord::encode(const CodePage& cp) const { return encodeRecord(kFailLog, *this, cp); }

std::optional<FailLogRecord> FailLogRecord::decode(ByteView record, const CodePage& cp) {
    return decodeRecord<FailLogRecord>(kFailLog, record, cp);
}

Bytes KikOutRecord::encode(const CodePage& cp) const { return encodeRecord(kKikOut, *this, cp); }

std::optional<KikOutRecord> KikOutRecord::decode(ByteView record, const CodePage& cp) {
    return decodeRecord<KikOutRecord>(kKikOut, record, cp);
}

std::string userIdOf(ByteView record, const CodePage& cp) {
    // Layout offsets count from the body, so the header is skipped before the shared descriptor
    // reads the user id field at 0.
    return kStatusUserId.get(FieldReader(record.subspan(kHeaderSize), cp));
}

}  // namespace kiv::common
