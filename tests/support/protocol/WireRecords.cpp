/*
 * Builds and corrupts wire records for tests through the production encoders and the command
 * table. encryptedLogin and recordHeader make fresh bytes, while setBodyLength and setTailLength
 * rewrite one length field of an existing record in place.
 */
#include "WireRecords.h"

#include <stdexcept>

#include "common/Commands.h"
#include "common/Record.h"
#include "common/SessionRecords.h"
#include "common/StringCipher.h"

namespace kiv::test {

common::Bytes encryptedLogin(const std::string& name, const std::string& password, std::uint8_t directoryFlag) {
    // Built once on the first call and then shared by every later call.
    static const common::StringCipher cipher;
    return common::LoginRecord{name, cipher.encrypt(password), directoryFlag}.encode();
}

common::Bytes recordHeader(std::string_view word, std::int32_t bodyLength) {
    common::Bytes header(common::kHeaderSize);
    common::CommandHeader{std::string(word), bodyLength}.write(header);
    return header;
}

void setBodyLength(common::Bytes& record, std::int32_t bodyLength) {
    if (record.size() < common::kHeaderSize) throw std::invalid_argument("not a whole record header");
    // The header is parsed and written back whole, so the command word stays exactly as it was.
    auto header = common::CommandHeader::parse(record);
    header.bodyLength = bodyLength;
    header.write(record);
}

void setTailLength(common::Bytes& record, std::size_t tail, std::int32_t length) {
    // A record shorter than a header gets a null info, so it reaches the throw below.
    const common::CommandInfo* info =
        record.size() < common::kHeaderSize ? nullptr
                                            : common::findCommand(common::ByteView(record).first(common::kCommandFieldSize));
    if (!info || tail >= info->tailCount) throw std::invalid_argument("no such tail in this record");
    const common::TailField field = info->tails[tail];
    // Tail offsets count from the start of the body, which begins after the header.
    const std::size_t at = common::kHeaderSize + field.offset;
    if (field.kind == common::TailLength::U16) {
        if (record.size() < at + 2) throw std::invalid_argument("record shorter than its fixed body");
        // The cast keeps only the low 16 bits, so a length of 70000 is stored as 4464.
        common::putU16(record, at, static_cast<std::uint16_t>(length));
    } else {
        if (record.size() < at + 4) throw std::invalid_argument("record shorter than its fixed body");
        common::putI32(record, at, length);
    }
}

}  // namespace kiv::test
