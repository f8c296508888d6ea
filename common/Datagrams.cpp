#include "common/Datagrams.h"

#include <algorithm>
#include <charconv>

#include "common/Record.h"
#include "common/TextField.h"

namespace kiv::common {
namespace {

constexpr std::size_t kAvInviteSize = 275;
constexpr std::size_t kCServerSize = 85;

AvInviteRecord readAvInvite(ByteView body, const CodePage& cp) {
    FieldReader r(body, cp);
    AvInviteRecord a;
    a.sessionId = r.cText(0, 41);
    a.senderId = r.cText(41, 21);
    a.senderName = r.cText(62, 21);
    a.senderLocalAddrs = r.cText(83, 101);
    a.senderIp = r.cText(184, 21);
    a.senderPort = r.cText(205, 6);
    a.targetId = r.cText(211, 21);
    a.targetName = r.cText(232, 21);
    a.mediaKind = r.u8(253);
    a.direct = r.u8(254);
    a.state = r.i32(255);
    return a;
}

}  // namespace

Bytes AvInviteRecord::encode(const CodePage& cp) const {
    return buildRecord(Command::AvInvite, cp, [&](FieldWriter& w) {
        w.cText(0, 41, sessionId);
        w.cText(41, 21, senderId);
        w.cText(62, 21, senderName);
        w.cText(83, 101, senderLocalAddrs);
        w.cText(184, 21, senderIp);
        w.cText(205, 6, senderPort);
        w.cText(211, 21, targetId);
        w.cText(232, 21, targetName);
        w.u8(253, mediaKind);
        w.u8(254, direct);
        w.i32(255, state);
    });
}

Bytes CServerDatagram::encode(const CodePage& cp) const {
    return buildRecord(Command::CServer, cp, [&](FieldWriter& w) {
        w.bytes(0, reserved);
        w.cText(21, 21, serverAddress);
        w.cText(42, 21, seenIp);
        w.cText(63, 6, seenPort);
    });
}

Bytes AudioDatagram::encode(const CodePage& cp) const {
    return buildRecord(
        Command::Audio, cp, [&](FieldWriter& w) { w.cText(0, 41, sessionId); }, {asChars(payload)});
}

Bytes VideoDatagram::encode(const CodePage& cp) const {
    return buildRecord(
        Command::Video, cp,
        [&](FieldWriter& w) {
            w.cText(0, 41, sessionId);
            w.i32(41, frameNo);
            w.u8(45, fragmentNo);
            w.u8(46, lastFragment);
            w.u16(47, width);
            w.u16(49, height);
            w.u16(53, frameLength);
        },
        {asChars(fragment)});
}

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
    if (side == Side::Server && info->id != Command::CServer && info->id != Command::AvInvite) return std::nullopt;
    const std::size_t fixed = static_cast<std::size_t>(info->fixedBodySize);
    if (d.size() < kHeaderSize + fixed) return std::nullopt;
    const ByteView body = d.subspan(kHeaderSize, fixed);
    FieldReader r(body, cp);
    switch (info->id) {
        case Command::CServer: {
            CServerDatagram c;
            std::copy_n(body.begin(), c.reserved.size(), c.reserved.begin());
            c.serverAddress = r.cText(21, 21);
            c.seenIp = r.cText(42, 21);
            c.seenPort = r.cText(63, 6);
            if (side == Side::Client && !parsePortText(c.seenPort)) return std::nullopt;
            return c;
        }
        case Command::AvInvite: {
            AvInviteRecord a = readAvInvite(body, cp);
            if (side == Side::Client && !parsePortText(a.senderPort)) return std::nullopt;
            return a;
        }
        case Command::Audio:
        case Command::Video: {
            const std::size_t len = getU16(body, info->tails[0].offset);
            if (d.size() - kHeaderSize - fixed < len) return std::nullopt;
            Bytes data(d.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + fixed),
                       d.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + fixed + len));
            if (info->id == Command::Audio) return AudioDatagram{r.cText(0, 41), std::move(data)};
            VideoDatagram v;
            v.sessionId = r.cText(0, 41);
            v.frameNo = r.i32(41);
            v.fragmentNo = r.u8(45);
            v.lastFragment = r.u8(46);
            v.width = r.u16(47);
            v.height = r.u16(49);
            v.frameLength = r.u16(53);
            v.fragment = std::move(data);
            return v;
        }
        default:
            return std::nullopt;
    }
}

std::optional<AvInviteRecord> decodeAvInviteRecord(ByteView record, const CodePage& cp) {
    auto v = splitRecord(record);
    if (!v || v->info->id != Command::AvInvite) return std::nullopt;
    return readAvInvite(v->body, cp);
}

Bytes makeCServerEcho(ByteView probe, std::string_view seenIp, std::uint16_t seenPort) {
    Bytes out(probe.begin(), probe.begin() + kCServerSize);
    MutableByteView body = MutableByteView(out).subspan(kHeaderSize);
    writeCTextRaw(body.subspan(42, 21), seenIp);
    writeCTextRaw(body.subspan(63, 6), std::to_string(seenPort));
    return out;
}

Bytes makeAvInviteRelay(ByteView datagram, std::string_view senderIp, std::uint16_t senderPort) {
    Bytes out(datagram.begin(), datagram.begin() + kAvInviteSize);
    putI32(out, kCommandFieldSize, commandInfo(Command::AvInvite).headerBodyLength);
    MutableByteView body = MutableByteView(out).subspan(kHeaderSize);
    writeCTextRaw(body.subspan(184, 21), senderIp);
    writeCTextRaw(body.subspan(205, 6), std::to_string(senderPort));
    return out;
}

std::string avInviteTargetId(ByteView datagram, const CodePage& cp) {
    return FieldReader(datagram.subspan(kHeaderSize), cp).cText(211, 21);
}

std::string avInviteSenderId(ByteView datagram, const CodePage& cp) {
    return FieldReader(datagram.subspan(kHeaderSize), cp).cText(41, 21);
}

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
