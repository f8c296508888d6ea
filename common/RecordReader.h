#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/Bytes.h"
#include "common/Commands.h"

namespace kiv::common {

// One record as it came off a TCP connection.
struct RawRecord {
    // The command, or nullptr for a word this side does not read (unknown
    // words, words of the other direction, UDP-only words): such a record is
    // only its 16-byte header.
    const CommandInfo* info = nullptr;
    Bytes bytes;  // header, body and tails exactly as received

    std::string_view word() const;  // the command word from the header
    ByteView body() const;          // bytes after the header
};

// Cuts whole records out of a TCP byte stream fed in chunks of any size.
//
// Reading rules of one side of the connection: a word this side reads must
// say its fixed body size in BodyLength; the body is read, then the tails
// whose lengths the body holds. Any other word, "alive" included, consumes
// only its 16-byte header. Protocol errors (BodyLength other than the fixed
// size, a negative tail length, a tail over the limit) put the reader into
// a failed state: the connection must be closed.
//
// The reader holds only the record in hand and never allocates more than
// that record needs. Not thread-safe: one reader per connection.
class RecordReader {
public:
    enum class Status { Record, NeedMore, Error };

    static constexpr std::int64_t kDefaultMaxTail = 64 * 1024 * 1024;

    explicit RecordReader(Side side, std::int64_t maxTail = kDefaultMaxTail);

    // Takes bytes from the front of `input`, advancing it, until a record is
    // complete (Record: `out` receives it and `input` holds the rest),
    // `input` is used up (NeedMore), or a protocol error is found (Error, see
    // error()). After an error every call returns Error.
    Status read(ByteView& input, RawRecord& out);

    // As read(), without copying a record that lies whole in `input`:
    // `view` then points into `input`'s bytes (valid as long as they are).
    // A record gathered over several reads is moved into `spill` and `view`
    // points into spill.bytes. `info` is the record's command, as in
    // RawRecord.
    Status readInPlace(ByteView& input, const CommandInfo*& info, ByteView& view, RawRecord& spill);

    // Feeds a chunk and calls onRecord(RawRecord&&) for each complete record.
    // Returns false on a protocol error.
    template <class F>
    bool feed(ByteView input, F&& onRecord) {
        RawRecord r;
        for (;;) {
            switch (read(input, r)) {
                case Status::Record:
                    onRecord(std::move(r));
                    r = RawRecord{};
                    break;
                case Status::NeedMore:
                    return true;
                case Status::Error:
                    return false;
            }
        }
    }

    const std::string& error() const { return m_error; }
    bool failed() const { return !m_error.empty(); }
    // Bytes of an incomplete record held so far.
    std::size_t pendingBytes() const { return m_buf.size(); }
    // True when no record is in progress (a connection may end here cleanly).
    bool atRecordBoundary() const { return m_buf.empty(); }

private:
    enum class Stage { Header, Body, Tails };

    // Appends up to `m_need - m_buf.size()` bytes from input.
    void take(ByteView& input);
    // When `input` starts with a whole record (or a protocol error), takes it
    // and sets `status`; false when the record is not complete in `input`.
    bool takeWhole(ByteView& input, RawRecord& out, Status& status);
    // The size of the record at the front of `input` when it lies there
    // whole (0 when it does not, or when `status` reports an error).
    std::size_t wholeSize(ByteView input, const CommandInfo*& info, Status& status);
    Status fail(std::string message);
    void reset();

    Side m_side;
    std::int64_t m_maxTail;
    Stage m_stage = Stage::Header;
    const CommandInfo* m_info = nullptr;
    std::size_t m_need = 16;  // total bytes of the record known so far
    Bytes m_buf;
    std::string m_error;
};

}  // namespace kiv::common
