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

// A tail slot that a command does not use.
inline constexpr TailField kNoTail{0, TailLength::U16};

// The whole table, in declaration order of Command. A constant so that the
// record layouts can be checked against it at compile time.
// clang-format off
inline constexpr std::array<CommandInfo, 15> kCommandTable{{
    //  id                 word        header fixed tails  tail fields                                                tcp    udp    server client
    {Command::Login,    "login",    43,  43,  0, {kNoTail, kNoTail},                                             true,  false, true,  false},
    {Command::Alive,    "alive",    0,   0,   0, {kNoTail, kNoTail},                                             true,  false, false, false},
    {Command::Status,   "status",   32,  32,  0, {kNoTail, kNoTail},                                             true,  false, true,  true},
    {Command::ChgPass,  "chgpass",  42,  42,  0, {kNoTail, kNoTail},                                             true,  false, true,  true},
    {Command::ChgInfo,  "chginfo",  580, 580, 0, {kNoTail, kNoTail},                                             true,  false, true,  true},
    {Command::SucLog,   "suclog",   154, 154, 2, {TailField{146, TailLength::I32}, TailField{150, TailLength::I32}}, true,  false, false, true},
    {Command::FailLog,  "faillog",  101, 101, 0, {kNoTail, kNoTail},                                             true,  false, false, true},
    {Command::KikOut,   "kikout",   256, 256, 0, {kNoTail, kNoTail},                                             true,  false, false, true},
    {Command::Chat,     "chat",     161, 161, 1, {TailField{158, TailLength::U16}, kNoTail},                       true,  false, true,  true},
    {Command::MultChat, "multchat", 244, 244, 2, {TailField{165, TailLength::U16}, TailField{241, TailLength::U16}}, true,  false, true,  true},
    {Command::FileSend, "filesend", 453, 453, 0, {kNoTail, kNoTail},                                             true,  false, true,  true},
    {Command::AvInvite, "avinvite", 259, 259, 0, {kNoTail, kNoTail},                                             true,  true,  false, true},
    {Command::CServer,  "cserver",  69,  69,  0, {kNoTail, kNoTail},                                             false, true,  false, false},
    {Command::Audio,    "audio",    59,  43,  1, {TailField{41, TailLength::U16}, kNoTail},                        false, true,  false, false},
    {Command::Video,    "video",    59,  55,  1, {TailField{51, TailLength::U16}, kNoTail},                        false, true,  false, false},
}};
// clang-format on

// The whole table, in declaration order of Command.
constexpr std::span<const CommandInfo> commandTable() { return kCommandTable; }

// The row of a command. Never null.
constexpr const CommandInfo& commandInfo(Command c) { return kCommandTable[static_cast<std::size_t>(c)]; }

// The row whose word equals the 12-byte command field exactly (length byte and
// characters, letter case significant), or nullptr for an unknown word.
const CommandInfo* findCommand(ByteView commandField);

}  // namespace kiv::common
