/*
 * Defines the byte layouts of the "avinvite" record and the "cserver", "audio" and "video"
 * datagrams, and builds encoders, a receiver-side parser, the server's echo and relay stamping,
 * video fragmentation and the SenderLocalAddrs text on top of them. Each layout maps struct
 * members to offsets in the body that follows the header. encode, readRecord and decodeRecord all
 * go through the same layout, so each field's position is written once. The stamping and
 * ID-reading functions work on raw bytes through the separately named field constants. They copy
 * or read the incoming datagram and touch only those fields.
 */
#include "common/Datagrams.h"

#include <algorithm>
#include <charconv>

#include "common/Record.h"
#include "common/RecordLayout.h"
#include "common/TextField.h"

namespace kiv::common {
namespace {

using namespace layout;

// The 16-byte header plus a 259-byte body that ends with the four-byte state at 255;
// makeAvInviteRelay copies exactly this many bytes.
constexpr std::size_t kAvInviteSize = 275;
// The 16-byte header plus 69 body bytes, up to the end of seenPort (63 + 6).
constexpr std::size_t kCServerSize = 85;

// clang-format off
// Named because avInviteSenderId, avInviteTargetId and makeAvInviteRelay read
// or stamp them in the raw bytes.
constexpr auto kAvSenderId = cText(&AvInviteRecord::senderId, 41, 21);
constexpr auto kAvSenderIp = cText(&AvInviteRecord::senderIp, 184, 21);
constexpr auto kAvSenderPort = cText(&AvInviteRecord::senderPort, 205, 6);
constexpr auto kAvTargetId = cText(&AvInviteRecord::targetId, 211, 21);

constexpr auto kAvInvite = recordLayout(Command::AvInvite, std::tuple{
    cText(&AvInviteRecord::sessionId, 0, 41),
    kAvSenderId,
    cText(&AvInviteRecord::senderName, 62, 21),
    cText(&AvInviteRecord::senderLocalAddrs, 83, 101),
    kAvSenderIp,
    kAvSenderPort,
    kAvTargetId,
    cText(&AvInviteRecord::targetName, 232, 21),
    u8(&AvInviteRecord::mediaKind, 253),
    u8(&AvInviteRecord::direct, 254),
    i32(&AvInviteRecord::state, 255),
});
static_assert(fitsCommand(kAvInvite));

// Named because makeCServerEcho stamps them in the probe's raw bytes.
constexpr auto kSeenIp = cText(&CServerDatagram::seenIp, 42, 21);
constexpr auto kSeenPort = cText(&CServerDatagram::seenPort, 63, 6);

// reserved is an array of 21 bytes, so it fills offsets 0 to 20 ahead of serverAddress at 21.
constexpr auto kCServer = recordLayout(Command::CServer, std::tuple{
    bytes(&CServerDatagram::reserved, 0),
    cText(&CServerDatagram::serverAddress, 21, 21),
    kSeenIp,
    kSeenPort,
});
static_assert(fitsCommand(kCServer));

// The fixed part is the 41-byte sessionId plus the PayloadLength word at 41, which parseDatagram
// reads through the tail's offset; the payload bytes follow the fixed part.
constexpr auto kAudio = recordLayout(
    Command::Audio,
    std::tuple{cText(&AudioDatagram::sessionId, 0, 41)},
    std::tuple{bytesTail(&AudioDatagram::payload)});
static_assert(fitsCommand(kAudio));

// Offset 51 is absent from the fixed fields because it holds FragmentLength, the tail's length
// word that parseDatagram reads via info->tails[0].offset.
constexpr auto kVideo = recordLayout(
    Command::Video,
    std::tuple{
        cText(&VideoDatagram::sessionId, 0, 41),
        i32(&VideoDatagram::frameNo, 41),
        u8(&VideoDatagram::fragmentNo, 45),
        u8(&VideoDatagram::lastFragment, 46),
        u16(&VideoDatagram::width, 47),
        u16(&VideoDatagram::height, 49),
        u16(&VideoDatagram::frameLength, 53),
    },
    std::tuple{bytesTail(&VideoDatagram::fragment)});
static_assert(fitsCommand(kVideo));
// clang-format on

// Writes `text` as it is into the field `f` of a whole datagram or record.
template <class F>
void stampRaw(Bytes& out, const F& f, std::string_view text) {
    // The writer's view starts after the header, so field offsets count from the body as in the
    // layouts; CodePage::bytes() is passed as the code page for the text.
    FieldWriter w(MutableByteView(out).subspan(kHeaderSize), CodePage::bytes());
    f.putRaw(w, text);
}

}  // namespace

Bytes AvInviteRecord::encode(const CodePage& cp) const { return encodeRecord(kAvInvite, *this, cp); }

Bytes CServerDatagram::encode(const CodePage& cp) const { return encodeRecord(kCServer, *this, cp); }

Bytes AudioDatagram::encode(const CodePage& cp) const { return encodeRecord(kAudio, *this, cp); }

Bytes VideoDatagram::encode(const CodePage& cp) const { return encodeRecord(kVideo, *this, cp); }

// "1974" gives 1974; "70000" passes the length test but exceeds 65535; "80a", " 80" and "" are
// refused because from_chars must consume every character. A sign is refused because from_chars
// does not accept "+" for any type or "-" for unsigned.
std::optional<std::uint16_t> parsePortText(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<Datagram> parseDatagram(ByteView d, Side side, const CodePage& cp) {
    if (d.size() < kHeaderSize) return std::nullopt;
    const CommandInfo* info = findCommand(d.first(kCommandFieldSize));
    if (!info || !info->overUdp) return std::nullopt;
    // The server side accepts only these two commands even when the table marks others as UDP
    // commands.
    if (side == Side::Server && info->id != Command::CServer && info->id != Command::AvInvite) return std::nullopt;
    const std::size_t fixed = static_cast<std::size_t>(info->fixedBodySize);
    // After this check the body and everything before the tail are in range, so the subtraction in
    // the tail-length test below cannot wrap.
    if (d.size() < kHeaderSize + fixed) return std::nullopt;
    const ByteView body = d.subspan(kHeaderSize, fixed);
    switch (info->id) {
        case Command::CServer: {
            CServerDatagram c = readRecord<CServerDatagram>(kCServer, body, {}, cp);
            if (side == Side::Client && !parsePortText(c.seenPort)) return std::nullopt;
            return c;
        }
        case Command::AvInvite: {
            AvInviteRecord a = readRecord<AvInviteRecord>(kAvInvite, body, {}, cp);
            if (side == Side::Client && !parsePortText(a.senderPort)) return std::nullopt;
            return a;
        }
        case Command::Audio:
        case Command::Video: {
            // The tail length is the uint16 in the fixed body, PayloadLength at 41 for audio and
            // FragmentLength at 51 for video. With the 16-byte header and 43 fixed audio bytes, a
            // 100-byte datagram leaves 41 bytes, so a length of 50 is refused and a length of 30
            // reads 30 bytes and ignores the other 11.
            const std::size_t len = getU16(body, info->tails[0].offset);
            if (d.size() - kHeaderSize - fixed < len) return std::nullopt;
            const std::array<ByteView, 1> data{d.subspan(kHeaderSize + fixed, len)};
            if (info->id == Command::Audio) return readRecord<AudioDatagram>(kAudio, body, data, cp);
            return readRecord<VideoDatagram>(kVideo, body, data, cp);
        }
        default:
            return std::nullopt;
    }
}

std::optional<AvInviteRecord> decodeAvInviteRecord(ByteView record, const CodePage& cp) {
    return decodeRecord<AvInviteRecord>(kAvInvite, record, cp);
}

Bytes makeCServerEcho(ByteView probe, std::string_view seenIp, std::uint16_t seenPort) {
    // The echo keeps the probe's own bytes, header and reserved field included, and only the two
    // seen fields are overwritten.
    Bytes out(probe.begin(), probe.begin() + kCServerSize);
    stampRaw(out, kSeenIp, seenIp);
    stampRaw(out, kSeenPort, std::to_string(seenPort));
    return out;
}

Bytes makeAvInviteRelay(ByteView datagram, std::string_view senderIp, std::uint16_t senderPort) {
    Bytes out(datagram.begin(), datagram.begin() + kAvInviteSize);
    // BodyLength follows the command field and is overwritten with the table's value for
    // "avinvite", so the relayed record's header matches its fixed size whatever the sender wrote.
    putI32(out, kCommandFieldSize, commandInfo(Command::AvInvite).headerBodyLength);
    stampRaw(out, kAvSenderIp, senderIp);
    stampRaw(out, kAvSenderPort, std::to_string(senderPort));
    return out;
}

// Decodes only the 21-byte TargetId field from its offset in the body, so the server can route the
// datagram without a full decode.
std::string avInviteTargetId(ByteView datagram, const CodePage& cp) {
    return kAvTargetId.get(FieldReader(datagram.subspan(kHeaderSize), cp));
}

std::string avInviteSenderId(ByteView datagram, const CodePage& cp) {
    return kAvSenderId.get(FieldReader(datagram.subspan(kHeaderSize), cp));
}

// A 1000-byte frame gives three datagrams with 441, 441 and 118 data bytes, numbered 1 to 3, with
// lastFragment 1 only on the third. The largest allowed frame, 65535 bytes, needs 149 fragments,
// so fragmentNo fits its uint8. v is reused, and each loop overwrites only fragmentNo, fragment
// and lastFragment.
Result<std::vector<Bytes>> fragmentVideoFrame(std::string_view sessionId, std::int32_t frameNo,
                                              std::uint16_t width, std::uint16_t height, ByteView frame,
                                              const CodePage& cp) {
    if (frame.size() > kMaxVideoFrame)
        return Error{"encoded frame of " + std::to_string(frame.size()) + " bytes exceeds 65535"};
    std::vector<Bytes> out;
    VideoDatagram v;
    v.sessionId = std::string(sessionId);
    v.frameNo = frameNo;
    v.width = width;
    v.height = height;
    v.frameLength = static_cast<std::uint16_t>(frame.size());
    std::size_t pos = 0;
    while (pos < frame.size()) {
        const std::size_t n = std::min(kVideoFragmentData, frame.size() - pos);
        v.fragmentNo = static_cast<std::uint8_t>(out.size() + 1);
        v.fragment.assign(frame.begin() + static_cast<std::ptrdiff_t>(pos),
                          frame.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
        v.lastFragment = pos == frame.size() ? 1 : 0;
        out.push_back(v.encode(cp));
    }
    return out;
}

std::string buildSenderLocalAddrs(const std::vector<std::string>& addresses, std::uint16_t port) {
    std::string out;
    const std::string suffix = ":" + std::to_string(port) + ";";
    for (const std::string& a : addresses) {
        if (out.size() + a.size() + suffix.size() > kLocalAddrsCapacity) break;
        out += a;
        out += suffix;
    }
    return out;
}

std::vector<AddressPort> parseSenderLocalAddrs(std::string_view text) {
    std::vector<AddressPort> out;
    while (!text.empty()) {
        const std::size_t semi = text.find(';');
        const std::string_view entry = text.substr(0, semi);
        text = semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1);
        const std::size_t colon = entry.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        const auto port = parsePortText(entry.substr(colon + 1));
        if (!port) continue;
        out.push_back({std::string(entry.substr(0, colon)), *port});
    }
    return out;
}

}  // namespace kiv::common
