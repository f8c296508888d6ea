#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/Bytes.h"
#include "common/CodePage.h"
#include "common/Commands.h"
#include "common/TextField.h"

namespace kiv::common {

// The 16 bytes in front of every TCP record and UDP datagram: the command
// word as ShortText[11] and the int32 BodyLength.
struct CommandHeader {
    std::string command;  // raw bytes of the word
    std::int32_t bodyLength = 0;

    // Precondition: header.size() >= 16.
    static CommandHeader parse(ByteView header);
    // Writes the 16 bytes; unused bytes of the word are zero.
    void write(MutableByteView out) const;
};

// A complete record split into its parts; the views point into the bytes
// the record was split from.
struct RecordView {
    const CommandInfo* info = nullptr;
    ByteView body;
    std::array<ByteView, 2> tails;
};

// Splits bytes that hold exactly one record of a known word: header, a body
// of the command's fixed size (BodyLength must say so), and its tails.
// Returns nullopt for anything else. Used by the decoders below.
std::optional<RecordView> splitRecord(ByteView record);

// Thrown by encoders when a tail does not fit its length field (a uint16
// tail over 65535 bytes). Callers keep texts within limits beforehand.
class TailTooLong : public std::length_error {
public:
    using std::length_error::length_error;
};

// Builds a record: header, a zeroed body of the command's fixed size filled
// by `fill`, then the tails, whose lengths are written into the body at the
// offsets of the command table.
template <class Fill>
Bytes buildRecord(Command c, const CodePage& cp, Fill&& fill, std::initializer_list<std::string_view> tails = {});

// Implementation detail of buildRecord.
Bytes allocateRecord(const CommandInfo& info, std::initializer_list<std::string_view> tails);

template <class Fill>
Bytes buildRecord(Command c, const CodePage& cp, Fill&& fill, std::initializer_list<std::string_view> tails) {
    const CommandInfo& info = commandInfo(c);
    Bytes out = allocateRecord(info, tails);
    FieldWriter w(MutableByteView(out).subspan(kHeaderSize, static_cast<std::size_t>(info.fixedBodySize)), cp);
    fill(w);
    return out;
}

}  // namespace kiv::common
