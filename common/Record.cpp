/*
 * Parses and writes the 16-byte command header, splits a complete record into its fixed body and
 * tails against the command table, and allocates the bytes of a new record. splitRecord accepts a
 * record only when its word is a known TCP command, its BodyLength equals that command's fixed
 * body size, and the tail lengths stored in the body account for every remaining byte.
 * allocateRecord lays out the header, a zeroed body and the tails, writing each tail's length into
 * the body; buildRecord then fills the rest of the body.
 */
#include "common/Record.h"

#include <algorithm>

namespace kiv::common {

CommandHeader CommandHeader::parse(ByteView header) {
    return CommandHeader{readShortTextRaw(header.first(kCommandFieldSize)), getI32(header, kCommandFieldSize)};
}

void CommandHeader::write(MutableByteView out) const {
    writeShortTextRaw(out.first(kCommandFieldSize), command);
    putI32(out, kCommandFieldSize, bodyLength);
}

std::optional<RecordView> splitRecord(ByteView record) {
    if (record.size() < kHeaderSize) return std::nullopt;
    const CommandInfo* info = findCommand(record.first(kCommandFieldSize));
    if (!info || !info->overTcp) return std::nullopt;
    // BodyLength counts only the fixed body, never the tails, so it must match the table exactly.
    if (getI32(record, kCommandFieldSize) != info->fixedBodySize) return std::nullopt;
    const std::size_t fixed = static_cast<std::size_t>(info->fixedBodySize);
    if (record.size() < kHeaderSize + fixed) return std::nullopt;
    RecordView v;
    v.info = info;
    v.body = record.subspan(kHeaderSize, fixed);
    std::size_t pos = kHeaderSize + fixed;
    for (std::size_t i = 0; i < info->tailCount; ++i) {
        const TailField& t = info->tails[i];
        const std::int64_t len =
            t.kind == TailLength::U16 ? getU16(v.body, t.offset) : std::int64_t{getI32(v.body, t.offset)};
        // pos never exceeds record.size() here, so the subtraction cannot wrap; e.g. a U16 length
        // of 300 with 200 bytes left returns nullopt.
        if (len < 0 || static_cast<std::uint64_t>(len) > record.size() - pos) return std::nullopt;
        v.tails[i] = record.subspan(pos, static_cast<std::size_t>(len));
        pos += static_cast<std::size_t>(len);
    }
    // Bytes left after the last tail reject the input, so it must hold exactly one record.
    if (pos != record.size()) return std::nullopt;
    return v;
}

Bytes allocateRecord(const CommandInfo& info, std::initializer_list<std::string_view> tails) {
    std::size_t total = kHeaderSize + static_cast<std::size_t>(info.fixedBodySize);
    for (std::string_view t : tails) total += t.size();
    Bytes out(total, 0);
    // The header carries the table's headerBodyLength rather than a computed size.
    CommandHeader{std::string(info.word), info.headerBodyLength}.write(out);
    MutableByteView body = MutableByteView(out).subspan(kHeaderSize, static_cast<std::size_t>(info.fixedBodySize));
    std::size_t pos = kHeaderSize + static_cast<std::size_t>(info.fixedBodySize);
    std::size_t i = 0;
    for (std::string_view t : tails) {
        // Fewer tails than the command declares are allowed; their length fields stay zero because
        // the body starts zeroed.
        if (i >= info.tailCount) throw std::logic_error("too many tails for \"" + std::string(info.word) + "\"");
        const TailField& f = info.tails[i++];
        if (f.kind == TailLength::U16) {
            if (t.size() > 0xFFFF)
                throw TailTooLong("text of " + std::to_string(t.size()) + " bytes exceeds 65535 in \"" +
                                  std::string(info.word) + "\"");
            putU16(body, f.offset, static_cast<std::uint16_t>(t.size()));
        } else {
            if (t.size() > 0x7FFFFFFF) throw TailTooLong("text too long for \"" + std::string(info.word) + "\"");
            putI32(body, f.offset, static_cast<std::int32_t>(t.size()));
        }
        // Tails follow the body back to back, in the order of the command's length fields.
        std::copy(t.begin(), t.end(), out.begin() + static_cast<std::ptrdiff_t>(pos));
        pos += t.size();
    }
    return out;
}

}  // namespace kiv::common
