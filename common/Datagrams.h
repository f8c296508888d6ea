#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/Bytes.h"
#include "common/CodePage.h"
#include "common/Commands.h"
#include "common/Result.h"

namespace kiv::common {

// Audio/video session control steps carried in "avinvite".
enum class AvState : std::int32_t {
    Invite = -1,
    Accept = 0,
    Decline = 1,
    Answer = 2,
    End = 3,
    Opening = 4,
    Confirm = 5,
};

// "avinvite": a 275-byte UDP datagram, relayed by the server to the callee
// as a TCP record with the same bytes.
struct AvInviteRecord {
    std::string sessionId;         // CText[41] at 0
    std::string senderId;          // CText[21] at 41
    std::string senderName;        // CText[21] at 62
    std::string senderLocalAddrs;  // CText[101] at 83
    std::string senderIp;          // CText[21] at 184, stamped by the server
    std::string senderPort;        // CText[6] at 205, stamped by the server
    std::string targetId;          // CText[21] at 211
    std::string targetName;        // CText[21] at 232
    std::uint8_t mediaKind = 0;    // at 253: 0 voice, 1 video
    std::uint8_t direct = 0;       // at 254
    std::int32_t state = 0;        // at 255, see AvState
    Bytes encode(const CodePage& cp = CodePage::utf8()) const;
    bool operator==(const AvInviteRecord&) const = default;
};

// "cserver": an 85-byte probe, echoed by the server with SeenIP and SeenPort.
struct CServerDatagram {
    std::array<std::uint8_t, 21> reserved{};  // at 0; echoed unchanged, never read
    std::string serverAddress;  // CText[21] at 21
    std::string seenIp;         // CText[21] at 42
    std::string seenPort;       // CText[6] at 63
    Bytes encode(const CodePage& cp = CodePage::utf8()) const;
    bool operator==(const CServerDatagram&) const = default;
};

// "audio": header, 43 fixed bytes, then PayloadLength bytes of G.729A frames.
struct AudioDatagram {
    std::string sessionId;  // CText[41] at 0
    Bytes payload;          // PayloadLength (uint16 at 41) follows
    Bytes encode(const CodePage& cp = CodePage::utf8()) const;
    bool operator==(const AudioDatagram&) const = default;
};

// "video": header, 55 fixed bytes, then one fragment of an encoded frame.
struct VideoDatagram {
    std::string sessionId;           // CText[41] at 0
    std::int32_t frameNo = 0;        // at 41
    std::uint8_t fragmentNo = 0;     // at 45, from 1
    std::uint8_t lastFragment = 0;   // at 46
    std::uint16_t width = 0;         // at 47
    std::uint16_t height = 0;        // at 49
    std::uint16_t frameLength = 0;   // at 53
    Bytes fragment;                  // FragmentLength (uint16 at 51) follows
    Bytes encode(const CodePage& cp = CodePage::utf8()) const;
    bool operator==(const VideoDatagram&) const = default;
};

using Datagram = std::variant<CServerDatagram, AvInviteRecord, AudioDatagram, VideoDatagram>;

// Parses one datagram by the receiving rules: shorter than 16 bytes,
// an unknown word (compared exactly), a fixed part shorter than the command
// needs, or a payload shorter than its length field: nullopt. BodyLength is
// not used. Bytes after the datagram's contents are ignored.
//
// The server takes only "cserver" and "avinvite". The client takes all four
// and, in addition, drops "cserver" and "avinvite" whose port text (SeenPort,
// SenderPort) is not a number.
std::optional<Datagram> parseDatagram(ByteView datagram, Side side, const CodePage& cp = CodePage::utf8());

// Decodes an "avinvite" TCP record of exactly 275 bytes.
std::optional<AvInviteRecord> decodeAvInviteRecord(ByteView record, const CodePage& cp = CodePage::utf8());

// A port written as base-10 digits ("1974"), or nullopt when the text is not
// such a number from 0 to 65535.
std::optional<std::uint16_t> parsePortText(std::string_view text);

// The server's echo of a "cserver" probe: the same 85 bytes with SeenIP and
// SeenPort written in; everything else travels back unchanged.
// Precondition: probe.size() >= 85.
Bytes makeCServerEcho(ByteView probe, std::string_view seenIp, std::uint16_t seenPort);

// The TCP record the server writes to the callee for an "avinvite" datagram:
// its first 275 bytes with SenderIP and SenderPort stamped and 259 in the
// header's BodyLength, whatever the datagram's header said.
// Precondition: datagram.size() >= 275.
Bytes makeAvInviteRelay(ByteView datagram, std::string_view senderIp, std::uint16_t senderPort);

// The TargetId and SenderId of an "avinvite" datagram without decoding the rest.
// Precondition: datagram.size() >= 275.
std::string avInviteTargetId(ByteView datagram, const CodePage& cp = CodePage::utf8());
std::string avInviteSenderId(ByteView datagram, const CodePage& cp = CodePage::utf8());

// ---- Video fragments ----

inline constexpr std::size_t kVideoFragmentData = 441;  // data bytes in a full fragment
inline constexpr std::size_t kMaxVideoDatagram = 512;
inline constexpr std::size_t kMaxVideoFrame = 65535;

// Cuts an encoded frame into "video" datagrams: full fragments of 441 bytes
// while at least 441 remain, then one with the rest; LastFragment is 1 only
// on the final one; FrameLength is the frame's length in each. An empty frame
// gives no datagram. Frames over 65535 bytes are refused.
Result<std::vector<Bytes>> fragmentVideoFrame(std::string_view sessionId, std::int32_t frameNo,
                                              std::uint16_t width, std::uint16_t height, ByteView frame,
                                              const CodePage& cp = CodePage::utf8());

// ---- SenderLocalAddrs ----

inline constexpr std::size_t kLocalAddrsCapacity = 100;

struct AddressPort {
    std::string address;
    std::uint16_t port = 0;
    bool operator==(const AddressPort&) const = default;
};

// "addr:port;" for each address in order, as long as the entries fit whole
// into the 100 characters of the field; the list stops at the first that
// does not.
std::string buildSenderLocalAddrs(const std::vector<std::string>& addresses, std::uint16_t port);

// Splits the text at ";" and each entry at the first ":". Entries that are
// empty, have no ":" or an unreadable port are skipped.
std::vector<AddressPort> parseSenderLocalAddrs(std::string_view text);

}  // namespace kiv::common
