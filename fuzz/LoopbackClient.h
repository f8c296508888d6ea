#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "common/Bytes.h"
#include "common/RecordReader.h"

namespace kiv::fuzz {

// A client of the protocol over a blocking loopback socket, for harnesses
// that drive a server in the same process: sends bytes, reads records with a
// time-out, notices when the server closes. Every wait is bounded, so a
// server that stops answering shows as a failed call, never as a hang.
// Not thread-safe: one thread per client.
class LoopbackClient {
public:
    // Connects to 127.0.0.1:port; connected() tells whether it worked.
    explicit LoopbackClient(std::uint16_t port);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return m_fd >= 0; }
    // Why the connection could not be made (empty when it was).
    const std::string& connectError() const { return m_connectError; }
    // True once the server has closed its side (or sent what the client's
    // reader cannot cut into records).
    bool peerClosed() const { return m_peerClosed; }

    // Sends all bytes, reading (and keeping) what arrives meanwhile so that
    // neither side can stall the other. False when the connection broke or
    // the bytes did not leave within the time.
    bool send(common::ByteView bytes, int timeoutMs = 3000);
    bool send(const common::Bytes& bytes, int timeoutMs = 3000) { return send(common::ByteView(bytes), timeoutMs); }
    // The next record, or nullopt on time-out or close.
    std::optional<common::RawRecord> read(int timeoutMs);
    // Reads records until one equal to `bytes` arrives; the records before
    // it are dropped. False on time-out or close.
    bool readUntil(const common::Bytes& bytes, int timeoutMs);
    // Reads records until one equal to `bytes` arrives and returns those
    // before it; nullopt on time-out or close.
    std::optional<std::deque<common::RawRecord>> collectUntil(const common::Bytes& bytes, int timeoutMs);
    // Reads and drops whatever has arrived, without waiting.
    void drain();
    // Ends the sending side; the server sees the end of the stream.
    void shutdownSending();
    // Reads (dropping records) until the server closes; false when it did
    // not within the time.
    bool waitClosed(int timeoutMs);
    // Closes at once (with a reset: see the source).
    void close();

    // Sends "login" with the password encrypted and reads up to the answer:
    // true on "suclog", false on "faillog", time-out or close.
    bool signIn(const std::string& name, const std::string& password, std::uint8_t directoryFlag);

private:
    // Waits up to timeoutMs for bytes and feeds them to the reader; false on
    // time-out. Sets m_peerClosed at the end of the stream.
    bool receive(int timeoutMs);

    int m_fd = -1;
    bool m_peerClosed = false;
    std::string m_connectError;
    common::RecordReader m_reader{common::Side::Client};
    std::deque<common::RawRecord> m_ready;
};

}  // namespace kiv::fuzz
