#pragma once

// Feeds the input to a stream reader in chunks whose sizes come from the
// input itself, and checks that every record read is consistent: a known
// word's record splits exactly and decodes; an unknown word is its header.
#include <cstdint>
#include <cstdlib>

#include "common/Datagrams.h"
#include "common/MessageRecords.h"
#include "common/Record.h"
#include "common/RecordReader.h"
#include "common/SessionRecords.h"

namespace kiv::fuzz {

inline void check(bool condition) {
    if (!condition) std::abort();
}

inline void checkRecord(const common::RawRecord& r) {
    using namespace common;
    if (!r.info) {
        check(r.bytes.size() == kHeaderSize);
        return;
    }
    if (r.info->id == Command::Alive) {
        check(r.bytes.size() == kHeaderSize);
        return;
    }
    check(splitRecord(r.bytes).has_value());
    switch (r.info->id) {
        case Command::Login: check(LoginRecord::decode(r.bytes).has_value()); break;
        case Command::Status: check(StatusRecord::decode(r.bytes).has_value()); break;
        case Command::ChgPass: check(ChgPassRecord::decode(r.bytes).has_value()); break;
        case Command::ChgInfo: check(ChgInfoRecord::decode(r.bytes).has_value()); break;
        case Command::SucLog: check(SucLogRecord::decode(r.bytes).has_value()); break;
        case Command::FailLog: check(FailLogRecord::decode(r.bytes).has_value()); break;
        case Command::KikOut: check(KikOutRecord::decode(r.bytes).has_value()); break;
        case Command::Chat: check(ChatRecord::decode(r.bytes).has_value()); break;
        case Command::MultChat: check(MultChatRecord::decode(r.bytes).has_value()); break;
        case Command::FileSend: check(FileSendRecord::decode(r.bytes).has_value()); break;
        case Command::AvInvite: check(decodeAvInviteRecord(r.bytes).has_value()); break;
        default: check(false);
    }
}

// Reads one chunk with readInPlace(), as the server does; false on a protocol error.
inline bool feedInPlace(common::RecordReader& reader, common::ByteView chunk) {
    using namespace common;
    for (;;) {
        const CommandInfo* info = nullptr;
        ByteView view;
        RawRecord spill;
        switch (reader.readInPlace(chunk, info, view, spill)) {
            case RecordReader::Status::Record:
                checkRecord(RawRecord{info, Bytes(view.begin(), view.end())});
                break;
            case RecordReader::Status::NeedMore: return true;
            case RecordReader::Status::Error: return false;
        }
    }
}

inline int fuzzReader(common::Side side, const std::uint8_t* data, std::size_t size) {
    using namespace common;
    if (size < 1) return 0;
    // The first byte chooses the chunk size, so cuts fall everywhere, and
    // whether records are taken in place or copied.
    const std::size_t chunk = 1 + data[0] % 64;
    const bool inPlace = (data[0] & 0x80) != 0;
    ByteView in(data + 1, size - 1);
    // A small tail limit keeps the fuzzer from waiting on huge claims.
    RecordReader reader(side, 1 << 20);
    while (!in.empty()) {
        const std::size_t n = std::min(chunk, in.size());
        const bool ok = inPlace ? feedInPlace(reader, in.first(n))
                                : reader.feed(in.first(n), [](RawRecord&& r) { checkRecord(r); });
        in = in.subspan(n);
        if (!ok) {
            check(!reader.error().empty());
            break;
        }
    }
    return 0;
}

}  // namespace kiv::fuzz
