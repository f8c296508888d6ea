#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/Bytes.h"

namespace kiv::common {

// Every command word of the protocol, TCP records and UDP datagrams alike.
enum class Command : std::uint8_t {
    Login,
    Alive,
    Status,
    ChgPass,
    ChgInfo,
    SucLog,
    FailLog,
    KikOut,
    Chat,
    MultChat,
    FileSend,
    AvInvite,
    CServer,
    Audio,
    Video,
};

// How the length of a tail is held inside the fixed body.
enum class TailLength : std::uint8_t { U16, I32 };

struct TailField {
    std::uint16_t offset;  // offset of the length field inside the body
    TailLength kind;
};

// Which side of a TCP connection reads a record's body. The other side
// consumes only the 16-byte header of such a word.
enum class Side : std::uint8_t { Server, Client };

// One row of the command table. The table drives the stream reader, the
// datagram parser and every encoder, so that sizes live in one place.
struct CommandInfo {
    Command id;
    std::string_view word;
    // The value written into the header's BodyLength. For TCP records this is
    // also the fixed body size; for "audio" and "video" it is a fixed 59.
    std::int32_t headerBodyLength;
    // Bytes of the fixed part that follows the header.
    std::int32_t fixedBodySize;
    std::uint8_t tailCount;
    std::array<TailField, 2> tails;
    bool overTcp;        // may travel as a TCP record
    bool overUdp;        // may travel as a UDP datagram
    bool serverReadsTcp; // the server's TCP reader reads its body
    bool clientReadsTcp; // the client's TCP reader reads its body
};

inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kCommandFieldSize = 12;  // ShortText[11]

// The whole table, in declaration order of Command.
std::span<const CommandInfo> commandTable();

// The row of a command. Never null.
const CommandInfo& commandInfo(Command c);

// The row whose word equals the 12-byte command field exactly (length byte and
// characters, letter case significant), or nullptr for an unknown word.
const CommandInfo* findCommand(ByteView commandField);

}  // namespace kiv::common
