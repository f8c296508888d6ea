#include "common/RecordReader.h"

#include <algorithm>

#include "common/Record.h"

namespace kiv::common {

std::string_view RawRecord::word() const {
    if (bytes.size() < kHeaderSize) return {};
    const std::size_t len = std::min<std::size_t>(bytes[0], kCommandFieldSize - 1);
    return asChars(ByteView(bytes).subspan(1, len));
}

ByteView RawRecord::body() const {
    return bytes.size() <= kHeaderSize ? ByteView{} : ByteView(bytes).subspan(kHeaderSize);
}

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
    const std::size_t n = std::min(m_need - m_buf.size(), input.size());
    if (n == 0) return;
    if (m_buf.size() + n > m_buf.capacity()) {
        // Grow geometrically, but never beyond the record's own size.
        m_buf.reserve(std::min(m_need, std::max(m_buf.size() + n, m_buf.capacity() * 2)));
    }
    m_buf.insert(m_buf.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
    input = input.subspan(n);
}

RecordReader::Status RecordReader::read(ByteView& input, RawRecord& out) {
    if (failed()) return Status::Error;
    for (;;) {
        take(input);
        if (m_buf.size() < m_need) return Status::NeedMore;

        switch (m_stage) {
            case Stage::Header: {
                const CommandInfo* info = findCommand(ByteView(m_buf).first(kCommandFieldSize));
                const bool reads = info && info->overTcp &&
                                   (m_side == Side::Server ? info->serverReadsTcp : info->clientReadsTcp);
                if (!reads) {
                    // Unknown here: only the header is consumed. "alive" keeps
                    // its identity so that callers can see it.
                    out.info = info && info->id == Command::Alive ? info : nullptr;
                    out.bytes = std::move(m_buf);
                    reset();
                    return Status::Record;
                }
                const std::int32_t bodyLength = getI32(m_buf, kCommandFieldSize);
                if (bodyLength != info->fixedBodySize) {
                    return fail("record \"" + std::string(info->word) + "\" says BodyLength " +
                                std::to_string(bodyLength) + ", expected " +
                                std::to_string(info->fixedBodySize));
                }
                m_info = info;
                m_stage = Stage::Body;
                m_need = kHeaderSize + static_cast<std::size_t>(info->fixedBodySize);
                break;
            }
            case Stage::Body: {
                std::int64_t tails = 0;
                const ByteView body = ByteView(m_buf).subspan(kHeaderSize);
                for (std::size_t i = 0; i < m_info->tailCount; ++i) {
                    const TailField& t = m_info->tails[i];
                    const std::int64_t len =
                        t.kind == TailLength::U16 ? getU16(body, t.offset) : std::int64_t{getI32(body, t.offset)};
                    if (len < 0)
                        return fail("record \"" + std::string(m_info->word) + "\" has a negative text length " +
                                    std::to_string(len));
                    if (len > m_maxTail)
                        return fail("record \"" + std::string(m_info->word) + "\" has a text of " +
                                    std::to_string(len) + " bytes, over the limit of " +
                                    std::to_string(m_maxTail));
                    tails += len;
                }
                m_stage = Stage::Tails;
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
