// UDP datagrams: exact bytes, the receivers' rules, the server's stamping,
// video fragments and the local address list.
#include <gtest/gtest.h>

#include "common/Datagrams.h"
#include "ByteImage.h"

using namespace kiv::common;

namespace {

// Header size: the word's length byte at 0, the word from 1, BodyLength at 12, so every body field
// is at H plus its body offset.
constexpr std::size_t H = 16;
// 38 characters; the field it goes into runs to H + 40, since the next field starts at H + 41, so
// the rest is zeros.
const std::string kSid = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";

// Every text field gets a distinct value, so each offset in the expected image is checked
// separately.
AvInviteRecord sampleInvite() {
    AvInviteRecord a;
    a.sessionId = kSid;
    a.senderId = "alice";
    a.senderName = "Alice";
    a.senderLocalAddrs = "127.0.0.2:1974;";
    a.senderIp = "127.0.0.3";
    a.senderPort = "1975";
    a.targetId = "bob";
    a.targetName = "Bob";
    a.mediaKind = 1;
    a.direct = 1;
    a.state = static_cast<std::int32_t>(AvState::Invite);
    return a;
}

TEST(Datagrams, EncodeGivesExactBytes) {
    CServerDatagram probe;
    probe.reserved[0] = 0xAB;
    probe.reserved[20] = 0xCD;
    probe.serverAddress = "127.0.0.1";
    // 85 bytes are 16 of header and a BodyLength of 69; reserved bytes 0 and 20 land at H and H +
    // 20, and the address text starts right after them at H + 21.
    EXPECT_EQ(probe.encode(), ByteImage(85).header("cserver", 69).u8(H, 0xAB).u8(H + 20, 0xCD).at(H + 21, "127.0.0.1").bytes());

    // 275 = 16 + 259; the Invite state is written as the int32 -1 at H + 255.
    EXPECT_EQ(sampleInvite().encode(), ByteImage(275)
                                           .header("avinvite", 259)
                                           .at(H, kSid)
                                           .at(H + 41, "alice")
                                           .at(H + 62, "Alice")
                                           .at(H + 83, "127.0.0.2:1974;")
                                           .at(H + 184, "127.0.0.3")
                                           .at(H + 205, "1975")
                                           .at(H + 211, "bob")
                                           .at(H + 232, "Bob")
                                           .u8(H + 253, 1)
                                           .u8(H + 254, 1)
                                           .i32(H + 255, -1)
                                           .bytes());

    AudioDatagram audio{kSid, Bytes(60, 0x5A)};
    // BodyLength is 59 no matter how long the payload is; the u16 length 60 sits at H + 41 and the
    // payload follows from offset 59 (0x5A is 'Z').
    EXPECT_EQ(audio.encode(),
              ByteImage(119).header("audio", 59).at(H, kSid).u16(H + 41, 60).at(59, std::string(60, 'Z')).bytes());

    VideoDatagram video;
    video.sessionId = kSid;
    video.frameNo = 7;
    video.fragmentNo = 2;
    video.lastFragment = 1;
    video.width = 176;
    video.height = 144;
    video.frameLength = 500;
    video.fragment = Bytes(59, 0x11);
    // The fixed part ends at offset 71; H + 51 holds this fragment's 59 bytes and H + 53 the whole
    // frame's 500, and BodyLength is again 59.
    EXPECT_EQ(video.encode(), ByteImage(71 + 59)
                                  .header("video", 59)
                                  .at(H, kSid)
                                  .i32(H + 41, 7)
                                  .u8(H + 45, 2)
                                  .u8(H + 46, 1)
                                  .u16(H + 47, 176)
                                  .u16(H + 49, 144)
                                  .u16(H + 51, 59)
                                  .u16(H + 53, 500)
                                  .at(71, std::string(59, '\x11'))
                                  .bytes());
}

TEST(Datagrams, ParseFollowsTheReceiversRules) {
    CServerDatagram echo;
    echo.serverAddress = "127.0.0.1";
    echo.seenIp = "127.0.0.5";
    echo.seenPort = "1974";
    CServerDatagram badPort = echo;
    badPort.seenPort = "19x4";
    AvInviteRecord noPort = sampleInvite();
    noPort.senderPort = "";
    const Bytes audio = AudioDatagram{kSid, Bytes(60, 1)}.encode();
    Bytes audioShortPayload = audio;
    audioShortPayload.pop_back();
    Bytes inviteWrongLength = sampleInvite().encode();
    // BodyLength is set to 1000, yet the server case below still accepts the invite.
    putI32(inviteWrongLength, 12, 1000);  // BodyLength is not used by UDP receivers
    const Bytes echoBytes = echo.encode();
    const Bytes echoShort(echoBytes.begin(), echoBytes.end() - 1);
    Bytes inviteCase = sampleInvite().encode();
    // Capitalises the word's first letter to "Avinvite"; the case below expects it to be dropped.
    inviteCase[1] = 'A';

    struct Case {
        const char* name;
        Bytes datagram;
        Side side;
        int expectedIndex;  // variant index, or -1 for dropped
    };
    // Expected indexes 0 to 3 stand for echo, invite, audio and video; a port text is needed only
    // on the client side.
    const Case cases[] = {
        {"echo", echo.encode(), Side::Client, 0},
        {"echo with a port that is not a number", badPort.encode(), Side::Client, -1},
        {"probe at the server has no port yet", badPort.encode(), Side::Server, 0},
        {"invite", sampleInvite().encode(), Side::Client, 1},
        {"invite with an empty port, client", noPort.encode(), Side::Client, -1},
        {"invite with an empty port, server", noPort.encode(), Side::Server, 1},
        {"invite whose header says another length", inviteWrongLength, Side::Server, 1},
        {"invite with a capital letter", inviteCase, Side::Server, -1},
        {"audio", audio, Side::Client, 2},
        {"audio at the server", audio, Side::Server, -1},
        {"audio missing a payload byte", audioShortPayload, Side::Client, -1},
        {"video", VideoDatagram{kSid, 1, 1, 1, 8, 8, 3, Bytes{1, 2, 3}}.encode(), Side::Client, 3},
        {"15 bytes", Bytes(15, 0), Side::Client, -1},
        {"fixed part one byte short", echoShort, Side::Client, -1},
        {"unknown word", ByteImage(100).header("hello", 84).bytes(), Side::Client, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = parseDatagram(c.datagram, c.side);
        EXPECT_EQ(d ? static_cast<int>(d->index()) : -1, c.expectedIndex);
    }
    const auto parsed = parseDatagram(sampleInvite().encode(), Side::Client);
    EXPECT_EQ(std::get<AvInviteRecord>(*parsed), sampleInvite());
    // A byte past the declared payload length is ignored; the payload stays 60 bytes.
    Bytes withTrailer = audio;
    withTrailer.push_back(9);
    EXPECT_EQ(std::get<AudioDatagram>(*parseDatagram(withTrailer, Side::Client)).payload, Bytes(60, 1));
}

TEST(Datagrams, ServerStampsOnlyTheAddressFields) {
    // Bytes after the texts carry no meaning but must come back as they were.
    Bytes probe = CServerDatagram{}.encode();
    // Gives every body byte a distinct nonzero value, so any byte changed outside the stamped
    // fields shows up in the comparison.
    for (std::size_t i = H; i < probe.size(); ++i) probe[i] = static_cast<std::uint8_t>(0x80 | i);
    const Bytes echo = makeCServerEcho(probe, "127.0.0.9", 1980);
    ASSERT_EQ(echo.size(), 85u);
    Bytes expected = probe;
    // The seen address field runs from H + 42 to H + 62: the literal's ten bytes include its NUL,
    // and the rest is zeroed. The 6-byte port field follows at H + 63, which ends the record at
    // 85.
    std::copy(std::begin("127.0.0.9"), std::end("127.0.0.9"), expected.begin() + H + 42);
    std::fill(expected.begin() + H + 52, expected.begin() + H + 63, 0);
    const char port[6] = {'1', '9', '8', '0', 0, 0};
    std::copy(port, port + 6, expected.begin() + H + 63);
    EXPECT_EQ(echo, expected);

    Bytes invite = sampleInvite().encode();
    // BodyLength 300 and fifteen extra 0xEE bytes; the relay still comes back at the record's 275
    // bytes with only the sender address and port replaced.
    putI32(invite, 12, 300);
    invite.resize(290, 0xEE);  // a longer datagram is cut to the record
    const Bytes relay = makeAvInviteRelay(invite, "127.0.0.7", 2001);
    ASSERT_EQ(relay.size(), 275u);
    AvInviteRecord want = sampleInvite();
    want.senderIp = "127.0.0.7";
    want.senderPort = "2001";
    EXPECT_EQ(relay, want.encode());
    EXPECT_EQ(avInviteTargetId(invite), "bob");
    EXPECT_EQ(decodeAvInviteRecord(relay), want);
}

TEST(Datagrams, VideoFramesAreCutInto441ByteFragments) {
    struct Case {
        std::size_t frame;
        std::vector<std::size_t> sizes;
    };
    // Each datagram is 71 bytes of header and fixed part plus up to 441 bytes of frame: 1 gives
    // 72, 440 gives 511, and 883 gives 512, 512 and 72; an empty frame gives no datagrams.
    const Case cases[] = {
        {0, {}}, {1, {72}}, {440, {511}}, {441, {512}}, {882, {512, 512}}, {883, {512, 512, 72}},
        {65535, {}},  // filled below: 148 full ones and one of 71 + 267
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        Bytes frame(c.frame);
        for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
        auto r = fragmentVideoFrame(kSid, 5, 176, 144, frame);
        ASSERT_TRUE(r.ok());
        const auto& d = r.value();
        std::vector<std::size_t> sizes = c.sizes;
        if (c.frame == 65535) {
            sizes.assign(148, 512);
            // 65535 - 148 * 441 = 267, so the last fragment is 338 bytes.
            sizes.push_back(71 + 65535 - 148 * 441);
        }
        ASSERT_EQ(d.size(), sizes.size());
        Bytes joined;
        for (std::size_t i = 0; i < d.size(); ++i) {
            EXPECT_EQ(d[i].size(), sizes[i]);
            const auto v = std::get<VideoDatagram>(*parseDatagram(d[i], Side::Client));
            EXPECT_EQ(v.frameNo, 5);
            // Fragments are numbered from 1, and only the last has lastFragment set.
            EXPECT_EQ(v.fragmentNo, i + 1);
            EXPECT_EQ(v.lastFragment, i + 1 == d.size() ? 1 : 0);
            EXPECT_EQ(v.frameLength, c.frame);
            EXPECT_EQ(v.width, 176);
            EXPECT_EQ(getI32(d[i], 12), 59);
            joined.insert(joined.end(), v.fragment.begin(), v.fragment.end());
        }
        EXPECT_EQ(joined, frame);
    }
    // 65536 bytes are refused; the frame length travels in a u16 field.
    EXPECT_FALSE(fragmentVideoFrame(kSid, 1, 1, 1, Bytes(65536)).ok());
}

TEST(Datagrams, LocalAddressListKeepsWholeEntriesWithin100Characters) {
    EXPECT_EQ(buildSenderLocalAddrs({"127.0.0.1", "127.0.0.2"}, 1974), "127.0.0.1:1974;127.0.0.2:1974;");
    EXPECT_EQ(buildSenderLocalAddrs({}, 1974), "");
    // "127.0.0.NNN:1984;" is 17 characters: five fit (85), a sixth would make 102.
    std::vector<std::string> many;
    for (int i = 100; i < 110; ++i) many.push_back("127.0.0." + std::to_string(i));
    const std::string list = buildSenderLocalAddrs(many, 1984);
    EXPECT_EQ(list.size(), 85u);
    EXPECT_EQ(parseSenderLocalAddrs(list).size(), 5u);
    AvInviteRecord a;
    a.senderLocalAddrs = list;
    // The full 85-character list comes back unchanged after a round trip through the invite
    // record.
    EXPECT_EQ(std::get<AvInviteRecord>(*parseDatagram(a.encode(), Side::Server)).senderLocalAddrs, list);

    // Entries without a colon, with an empty host or with a port that is not a number are skipped;
    // the last entry is accepted without a trailing ';'.
    const std::vector<AddressPort> parsed = parseSenderLocalAddrs("127.0.0.1:1974;bad;:5;127.0.0.2:x;127.0.0.3:1975");
    EXPECT_EQ(parsed, (std::vector<AddressPort>{{"127.0.0.1", 1974}, {"127.0.0.3", 1975}}));
    // Port texts are accepted up to 65535; 65536, a sign and an empty text give no value.
    EXPECT_EQ(parsePortText("65535"), 65535);
    EXPECT_FALSE(parsePortText("65536"));
    EXPECT_FALSE(parsePortText("-1"));
    EXPECT_FALSE(parsePortText(""));
}

}  // namespace
