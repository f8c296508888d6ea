#pragma once

#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Bytes.h"
#include "common/Commands.h"

namespace kiv::bench {

// Cuts whole records out of a client's byte stream without copying them:
// complete records are handed out as views into the bytes just read; only
// the unfinished tail of a read is kept until the next one. Same reading
// rules as the client's RecordReader.
class FrameCutter {
public:
    // Calls onRecord(const common::CommandInfo* info, common::ByteView record)
    // for each complete record (info is nullptr for words the client does not
    // read). Returns false on a protocol error.
    template <class F>
    bool feed(common::ByteView data, F&& onRecord);

    // Size of the record at the front of `bytes`: 0 when more bytes are
    // needed to tell or to complete it, -1 on a protocol error.
    static std::int64_t recordSize(common::ByteView bytes, const common::CommandInfo*& info);

private:
    common::Bytes m_partial;
};

template <class F>
bool FrameCutter::feed(common::ByteView data, F&& onRecord) {
    common::ByteView in = data;
    if (!m_partial.empty()) {
        m_partial.insert(m_partial.end(), data.begin(), data.end());
        in = m_partial;
    }
    std::size_t pos = 0;
    for (;;) {
        const common::CommandInfo* info = nullptr;
        const std::int64_t size = recordSize(in.subspan(pos), info);
        if (size < 0) return false;
        if (size == 0) break;
        onRecord(info, in.subspan(pos, static_cast<std::size_t>(size)));
        pos += static_cast<std::size_t>(size);
    }
    if (!m_partial.empty()) {
        m_partial.erase(m_partial.begin(), m_partial.begin() + static_cast<std::ptrdiff_t>(pos));
    } else {
        m_partial.assign(in.begin() + static_cast<std::ptrdiff_t>(pos), in.end());
    }
    return true;
}

// One client connection of the load generator, on a single-threaded
// io_context. Reads into a buffer shared by every connection (so that
// thousands of idle connections hold no read buffer) and hands each record
// to onRecord; writes are appended to one pending buffer and written in
// order, one write at a time.
class Conn : public std::enable_shared_from_this<Conn> {
public:
    using RecordHandler = std::function<void(const common::CommandInfo*, common::ByteView)>;

    explicit Conn(asio::io_context& io) : m_socket(io) {}

    // Connects (blocking is avoided: the handler runs on the io_context).
    void connect(const asio::ip::tcp::endpoint& ep, std::function<void(const asio::error_code&)> done);
    // Starts the read loop; onClosed runs once when the connection ends.
    void startReading(RecordHandler onRecord, std::function<void()> onClosed = {});
    void send(common::ByteView bytes);
    // Bytes handed to send() and not yet written to the socket.
    std::size_t pendingBytes() const { return m_pending.size() + m_writing.size(); }
    void setOnDrained(std::function<void()> f) { m_onDrained = std::move(f); }
    // Writes what fits now, straight from the caller's thread (for timed
    // sends); the rest goes through send(). Keeps order with send().
    void sendNow(common::ByteView bytes);
    // Closes with a reset, so that no TIME_WAIT state is left behind.
    void abort();
    bool open() const { return m_open; }
    asio::ip::tcp::socket& socket() { return m_socket; }

private:
    void waitReadable();
    void flush();

    asio::ip::tcp::socket m_socket;
    FrameCutter m_cutter;
    RecordHandler m_onRecord;
    std::function<void()> m_onClosed;
    std::function<void()> m_onDrained;
    common::Bytes m_pending;  // appended by send()
    common::Bytes m_writing;  // in the write in flight
    bool m_open = false;
};

// Raises the soft open-file limit to the hard limit (thousands of clients).
void raiseFileLimit();

}  // namespace kiv::bench
