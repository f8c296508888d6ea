#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "common/Bytes.h"
#include "common/RecordReader.h"
#include "common/SessionRecords.h"

namespace kiv::test {

// A client of the protocol over a blocking TCP socket to 127.0.0.1 (the only
// address tests, fuzzers and benchmarks send to): sends bytes, reads records
// with the client's reading rules, notices when the server closes. Every wait
// is bounded, so a server that stops answering shows as a failed call, never
// as a hang; interrupted system calls (a fuzzer's timers) count as short
// waits.
//
// Threads: one thread reads (read, readWord, discardAvailable, ...) while
// another writes (send, sendSome), unless readWhileSending is set; everything
// else belongs to the thread that made the client.
class ProtocolClient {
public:
    struct Options {
        // SO_RCVBUF when above 0: a small one makes a slow reader.
        int receiveBuffer = 0;
        // A loopback address of its own (127.0.0.2, ...) to connect from.
        std::string localAddress;
        // send() keeps what arrives while it waits for room, so that a peer
        // that writes while this side writes cannot stall both. Reading then
        // belongs to the sending thread.
        bool readWhileSending = false;
        // close() resets the connection instead of ending it: a client that
        // makes thousands of connections a minute would otherwise fill the
        // loopback ports with connections in TIME_WAIT until connect() fails.
        bool resetOnClose = false;
        // How long send() waits for the socket to take the bytes.
        int sendTimeoutMs = 30000;
    };

    // Connects to 127.0.0.1:port; connected() tells whether it worked.
    explicit ProtocolClient(std::uint16_t port, Options options);
    // receiveBuffer and localAddress as in Options.
    explicit ProtocolClient(std::uint16_t port, int receiveBuffer = 0, const std::string& localAddress = "");
    ~ProtocolClient();
    ProtocolClient(const ProtocolClient&) = delete;
    ProtocolClient& operator=(const ProtocolClient&) = delete;

    bool connected() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // Why the connection could not be made (empty when it was).
    const std::string& connectError() const { return m_connectError; }
    // The client's own port (the local end of the connection), 0 when not connected.
    std::uint16_t localPort() const;
    // True once the server has closed its side, the connection failed, or
    // the server sent what the client's reader cannot cut into records.
    bool peerClosed() const { return m_peerClosed; }

    // Sends all bytes, waiting at most timeoutMs (Options::sendTimeoutMs
    // without it) for the socket to take them. False when the connection
    // broke or the time ran out.
    bool send(common::ByteView bytes);
    bool send(common::ByteView bytes, int timeoutMs);
    bool send(const common::Bytes& bytes) { return send(common::ByteView(bytes)); }
    bool send(const common::Bytes& bytes, int timeoutMs) { return send(common::ByteView(bytes), timeoutMs); }
    // Writes what the socket takes at once, without waiting: the bytes
    // written (0 when it is full), or -1 when the connection failed.
    long sendSome(common::ByteView bytes);

    // The next record, or nullopt on time-out, close or protocol error.
    std::optional<common::RawRecord> read(int timeoutMs = 5000);
    // The next record of the given word, dropping others; nullopt on time-out.
    std::optional<common::RawRecord> readWord(const std::string& word, int timeoutMs = 5000);
    // Reads records until one equal to `bytes` arrives; the records before
    // it are dropped. False on time-out or close.
    bool readUntil(const common::Bytes& bytes, int timeoutMs);
    // Reads records until one equal to `bytes` arrives and returns those
    // before it; nullopt on time-out or close.
    std::optional<std::deque<common::RawRecord>> collectUntil(const common::Bytes& bytes, int timeoutMs);
    // True when no record arrives within the time.
    bool quiet(int timeoutMs = 300);
    // Reads and drops whatever has arrived, without waiting.
    void drain();
    // Reads and drops whatever has arrived, without waiting and bypassing
    // the record reader; returns the bytes dropped. Use either this or
    // read() after sign-in, not both.
    std::size_t discardAvailable();
    // Reads (dropping records) until the server closes; true when it did
    // within the time.
    bool waitClosed(int timeoutMs = 5000);

    // Ends the sending side; the server sees the end of the stream.
    void shutdownSending();
    // Closes the socket (with a reset when Options::resetOnClose).
    void close();

    // Sends "login" with the password encrypted; false when it could not.
    bool sendLogin(const std::string& name, const std::string& password, std::uint8_t directoryFlag = 0);
    // Sends "login" and reads up to the answer: the "suclog" when the server
    // accepts, else nullopt. Then lastFailLog holds the "faillog" reason
    // (empty when none came) and signInError() says what went wrong.
    std::optional<common::SucLogRecord> signIn(const std::string& name, const std::string& password,
                                               std::uint8_t directoryFlag = 0, int timeoutMs = 10000);
    const std::string& signInError() const { return m_signInError; }
    std::string lastFailLog;

private:
    // Waits up to timeoutMs for bytes and feeds them to the reader; false on
    // time-out or when there is nothing more to read. Sets m_peerClosed at
    // the end of the stream.
    bool receive(int timeoutMs);

    Options m_options;
    int m_fd = -1;
    std::atomic<bool> m_peerClosed{false};  // written by the reading thread, read by the writing one
    std::string m_connectError;
    std::string m_signInError;
    common::RecordReader m_reader{common::Side::Client};
    std::deque<common::RawRecord> m_ready;
};

}  // namespace kiv::test
