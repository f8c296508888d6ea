/*
 * Cuts a TCP byte stream into records, keeping state between reads so that a record may arrive in
 * any number of pieces. RecordReader moves through the Header, Body and Tails stages, gathering
 * bytes into m_buf until it holds m_need bytes counted from the record's start: the header decides
 * whether this side reads a body, and the body gives the tail lengths. When nothing is buffered
 * and a whole record lies in the input, read copies it in one step and readInPlace returns a view
 * into the input. fail stores the message and drops the buffer; both read paths return Error first
 * when failed() reports it.
 */
#include "common/RecordReader.h"

#include <algorithm>

#include "common/Record.h"

namespace kiv::common {

std::string_view RawRecord::word() const {
    if (bytes.size() < kHeaderSize) return {};
    // The first byte is the word's length, capped at the field so that a bad length byte cannot
    // read beyond it.
    const std::size_t len = std::min<std::size_t>(bytes[0], kCommandFieldSize - 1);
    return asChars(ByteView(bytes).subspan(1, len));
}

ByteView RawRecord::body() const {
    return bytes.size() <= kHeaderSize ? ByteView{} : ByteView(bytes).subspan(kHeaderSize);
}

// reset sets up the Header stage, so the constructor leaves the reader ready for the first byte.
RecordReader::RecordReader(Side side, std::int64_t maxTail) : m_side(side), m_maxTail(maxTail) { reset(); }

void RecordReader::reset() {
    m_stage = Stage::Header;
    m_info = nullptr;
    m_need = kHeaderSize;
    m_buf = Bytes();
    m_buf.reserve(kHeaderSize);
}

RecordReader::Status RecordReader::fail(std::string message) {
    m_error = std::move(message);
    m_buf = Bytes();
    return Status::Error;
}

void RecordReader::take(ByteView& input) {
    // Takes no more than the current stage still needs, so bytes of the next record stay in
    // `input`.
    const std::size_t n = std::min(m_need - m_buf.size(), input.size());
    if (n == 0) return;
    if (m_buf.size() + n > m_buf.capacity()) {
        // Grow geometrically, but never beyond the record's own size.
        m_buf.reserve(std::min(m_need, std::max(m_buf.size() + n, m_buf.capacity() * 2)));
    }
    m_buf.insert(m_buf.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
    input = input.subspan(n);
}

namespace {

// Whether `side` reads the body of `info`'s records.
bool readsBody(const CommandInfo* info, Side side) {
    return info && info->overTcp && (side == Side::Server ? info->serverReadsTcp : info->clientReadsTcp);
}

// The header's BodyLength must be the command's fixed body size.
std::string bodyLengthError(const CommandInfo& info, std::int32_t bodyLength) {
    if (bodyLength == info.fixedBodySize) return {};
    return "record \"" + std::string(info.word) + "\" says BodyLength " + std::to_string(bodyLength) +
           ", expected " + std::to_string(info.fixedBodySize);
}

// Adds up the tail lengths the fixed body holds; an error text for a
// negative length or one over the limit.
std::string tailBytes(const CommandInfo& info, ByteView body, std::int64_t maxTail, std::int64_t& total) {
    total = 0;
    for (std::size_t i = 0; i < info.tailCount; ++i) {
        const TailField& t = info.tails[i];
        // A U16 length is never negative; an int32 one may be and is rejected below.
        const std::int64_t len = t.kind == TailLength::U16 ? getU16(body, t.offset) : std::int64_t{getI32(body, t.offset)};
        if (len < 0)
            return "record \"" + std::string(info.word) + "\" has a negative text length " + std::to_string(len);
        // The limit applies to each tail on its own, not to their sum.
        if (len > maxTail)
            return "record \"" + std::string(info.word) + "\" has a text of " + std::to_string(len) +
                   " bytes, over the limit of " + std::to_string(maxTail);
        total += len;
    }
    return {};
}

}  // namespace

// Returns the size of the record when all of it lies in `input`, setting status to Record; returns
// 0 with status unchanged when more bytes are needed, or 0 with Error.
std::size_t RecordReader::wholeSize(ByteView input, const CommandInfo*& info, Status& status) {
    if (input.size() < kHeaderSize) return 0;
    info = findCommand(input.first(kCommandFieldSize));
    std::size_t size = kHeaderSize;
    if (readsBody(info, m_side)) {
        if (std::string e = bodyLengthError(*info, getI32(input, kCommandFieldSize)); !e.empty()) {
            status = fail(std::move(e));
            return 0;
        }
        size += static_cast<std::size_t>(info->fixedBodySize);
        if (input.size() < size) return 0;
        std::int64_t tails = 0;
        if (std::string e = tailBytes(*info, input.subspan(kHeaderSize), m_maxTail, tails); !e.empty()) {
            status = fail(std::move(e));
            return 0;
        }
        // size never exceeds input.size() here, so the subtraction cannot wrap.
        if (static_cast<std::uint64_t>(tails) > input.size() - size) return 0;
        size += static_cast<std::size_t>(tails);
    } else {
        // A word this side does not read consumes only the header; info stays set only for
        // "alive".
        info = info && info->id == Command::Alive ? info : nullptr;
    }
    status = Status::Record;
    return size;
}

bool RecordReader::takeWhole(ByteView& input, RawRecord& out, Status& status) {
    const CommandInfo* info = nullptr;
    status = Status::NeedMore;
    const std::size_t size = wholeSize(input, info, status);
    // Returning true makes the caller return Error without buffering anything.
    if (status == Status::Error) return true;
    if (size == 0) return false;
    out.info = info;
    out.bytes.assign(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(size));
    input = input.subspan(size);
    return true;
}

RecordReader::Status RecordReader::readInPlace(ByteView& input, const CommandInfo*& info, ByteView& view,
                                               RawRecord& spill) {
    if (failed()) return Status::Error;
    // The view points into the caller's bytes and is valid only while they are.
    if (m_stage == Stage::Header && m_buf.empty()) {
        Status status = Status::NeedMore;
        const std::size_t size = wholeSize(input, info, status);
        if (status == Status::Error) return status;
        if (size > 0) {
            view = input.first(size);
            input = input.subspan(size);
            return Status::Record;
        }
    }
    // Otherwise the record is gathered into `spill` and the view points into spill.bytes.
    const Status status = read(input, spill);
    if (status == Status::Record) {
        info = spill.info;
        view = ByteView(spill.bytes);
    }
    return status;
}

RecordReader::Status RecordReader::read(ByteView& input, RawRecord& out) {
    if (failed()) return Status::Error;
    // A record that lies whole in the input is copied in one piece, with one
    // allocation of exactly its size; a record split over reads is gathered
    // step by step below.
    if (m_stage == Stage::Header && m_buf.empty()) {
        Status status;
        if (takeWhole(input, out, status)) return status;
    }
    for (;;) {
        take(input);
        if (m_buf.size() < m_need) return Status::NeedMore;

        switch (m_stage) {
            case Stage::Header: {
                const CommandInfo* info = findCommand(ByteView(m_buf).first(kCommandFieldSize));
                if (!readsBody(info, m_side)) {
                    // Unknown here: only the header is consumed. "alive" keeps
                    // its identity so that callers can see it.
                    out.info = info && info->id == Command::Alive ? info : nullptr;
                    out.bytes = std::move(m_buf);
                    reset();
                    return Status::Record;
                }
                if (std::string e = bodyLengthError(*info, getI32(m_buf, kCommandFieldSize)); !e.empty())
                    return fail(std::move(e));
                m_info = info;
                m_stage = Stage::Body;
                // m_need counts from the start of the record, header included.
                m_need = kHeaderSize + static_cast<std::size_t>(info->fixedBodySize);
                break;
            }
            case Stage::Body: {
                std::int64_t tails = 0;
                if (std::string e = tailBytes(*m_info, ByteView(m_buf).subspan(kHeaderSize), m_maxTail, tails);
                    !e.empty())
                    return fail(std::move(e));
                m_stage = Stage::Tails;
                // With no tail bytes, the next pass takes nothing and the Tails stage returns the
                // record at once.
                m_need += static_cast<std::size_t>(tails);
                break;
            }
            case Stage::Tails:
                out.info = m_info;
                out.bytes = std::move(m_buf);
                reset();
                return Status::Record;
        }
    }
}

}  // namespace kiv::common
