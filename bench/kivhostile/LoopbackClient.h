#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "common/Bytes.h"
#include "common/RecordReader.h"

namespace kiv::bench {

// One client connection to 127.0.0.1 on a blocking socket, with every wait
// bounded by poll. Reading and writing may happen on two threads at once
// (one reader, one writer); everything else belongs to the thread that made
// the client.
class LoopbackClient {
  public:
    // Connects to 127.0.0.1:port; connected() tells whether it did.
    explicit LoopbackClient(std::uint16_t port);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // The client's own port (the local end of the connection), 0 when not connected.
    std::uint16_t localPort() const;

    // Writes all of `bytes`, waiting at most timeoutMs for the socket to take
    // them; false on an error or when the time ran out.
    bool sendAll(common::ByteView bytes, int timeoutMs = 30000);
    // Writes what the socket takes at once, without waiting: the bytes
    // written (0 when it is full), or -1 when the connection failed.
    long sendSome(common::ByteView bytes);

    // The next whole record (client reading rules), or nullopt on time-out,
    // end of the connection or a protocol error.
    std::optional<common::RawRecord> read(int timeoutMs);
    // Reads and drops whatever has arrived, without waiting; returns the
    // bytes dropped. The record reader is bypassed: use either this or read()
    // after sign-in, not both.
    std::size_t discardAvailable();

    // Sends "login" with the encrypted password; false when it could not.
    bool sendLogin(const std::string& name, const std::string& password, std::uint8_t directoryFlag = 0);
    // Sends "login" with the encrypted password and waits for the answer:
    // true on "suclog"; false on "faillog" (reason in `failure`), time-out
    // or end of the connection.
    bool signIn(const std::string& name, const std::string& password, int timeoutMs,
                std::string* failure = nullptr, std::uint8_t directoryFlag = 0);

    // True once the server closed the connection (or it failed).
    bool ended() const { return m_ended; }
    void close();

  private:
    int m_fd = -1;
    std::atomic<bool> m_ended{false};  // written by the reading thread, read by the writing one
    common::RecordReader m_reader{common::Side::Client};
    common::Bytes m_buffer;  // bytes read but not yet cut into records
    std::size_t m_bufferPos = 0;
};

}  // namespace kiv::bench
