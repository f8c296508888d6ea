// Voice calls through the real server on loopback, with clients as separate
// processes (kiv_call_agent) whose microphones and speakers are files: each
// hears what the other said after the G.729A round trip; and what goes on
// the wire decodes with ffmpeg, an independent implementation.
#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QStandardPaths>
#include <QUdpSocket>
#include <sstream>

#include "CallAgentSupport.h"
#include "ClientTestSupport.h"
#include "client/media/TestPatternSource.h"
#include "common/Datagrams.h"

namespace kiv::client {
namespace {

using test::AgentHome;
using test::ChildProcess;
using test::decibels;
using test::powerAt;
using test::waitFor;

// `count` samples of `all` from `from` on (fewer when it is shorter).
std::vector<std::int16_t> part(const std::vector<std::int16_t>& all, std::size_t from, std::size_t count) {
    if (from >= all.size()) return {};
    return {all.begin() + static_cast<std::ptrdiff_t>(from),
            all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), from + count))};
}

std::string agentOut(const AgentHome& h) {
    return test::readFile(h.dir.file("agent.out"));
}

TEST(VoiceCallIntegrationTest, EachHearsTheOtherWithTheSpectrumKept) {
    test::DemoServer server;
    ASSERT_TRUE(server.start());
    const std::vector<double> aliceSays = {300, 700, 1500, 2500}, bobSays = {450, 1100, 2000};
    AgentHome alice(test::tones(aliceSays, 20, 3000)), bob(test::tones(bobSays, 20, 3000));
    const std::string at = "127.0.0.1:" + std::to_string(server.port());
    ChildProcess bobAgent, aliceAgent;
    ASSERT_TRUE(bobAgent.start(bob.command({"--server", at, "--user", "bob", "--password", "bob1", "--answer",
                                            "--local-addresses", "127.0.0.1"}),
                               bob.dir.file("agent")));
    ASSERT_TRUE(waitFor([&] { return agentOut(bob).find("signed-in") != std::string::npos; }, 20000));
    ASSERT_TRUE(
        aliceAgent.start(alice.command({"--server", at, "--user", "alice", "--password", "alice1", "--call",
                                        "bob", "--talk", "4", "--hang-up", "--local-addresses", "127.0.0.1"}),
                         alice.dir.file("agent")));
    ASSERT_TRUE(waitFor([&] { return !aliceAgent.running() && !bobAgent.running(); }, 60000));
    ASSERT_NE(agentOut(alice).find("ended"), std::string::npos) << agentOut(alice);
    ASSERT_NE(agentOut(bob).find("ended"), std::string::npos) << agentOut(bob);

    // Two seconds from the middle of what each played: every tone the other
    // said comes out near its level (within 6 dB: the codec's input filter
    // and postfilter take about 4 dB off 300 Hz in this mix); its own
    // tones, which it never received, are far below.
    const struct {
        const char* who;
        const AgentHome& listener;
        const std::vector<double>& heard;
        const std::vector<double>& notHeard;
    } sides[] = {{"bob hears alice", bob, aliceSays, bobSays},
                 {"alice hears bob", alice, bobSays, aliceSays}};
    const double said = 3000.0 * 3000.0 / 4;
    for (const auto& s : sides) {
        SCOPED_TRACE(s.who);
        const auto played = part(test::readPcm(s.listener.speaker), 8000, 16000);
        ASSERT_EQ(played.size(), 16000u) << "too little sound played";
        for (double hz : s.heard) EXPECT_NEAR(decibels(powerAt(played, hz) / said), 0, 6) << hz << " Hz";
        for (double hz : s.notHeard) EXPECT_LT(decibels(powerAt(played, hz) / said), -25) << hz << " Hz";
    }
}

// A peer of our own making: signed in as bob over TCP, it accepts an
// invitation through the server, confirms the caller's Answer and then
// keeps the media datagrams the caller sends it.
struct RawCallee {
    test::ProtocolClient tcp;
    QUdpSocket udp;
    std::string session;

    explicit RawCallee(quint16 serverPort) : tcp(serverPort) { udp.bind(QHostAddress::LocalHost, 0); }

    void sendTo(const common::AvInviteRecord& r, const QHostAddress& host, quint16 port) {
        const common::Bytes b = r.encode();
        udp.writeDatagram(reinterpret_cast<const char*>(b.data()), static_cast<qint64>(b.size()), host, port);
    }

    // Takes the next invitation and goes through the path finding.
    testing::AssertionResult takeCall(quint16 serverUdpPort) {
        const auto invite = tcp.readWord("avinvite", 20000);
        if (!invite) return testing::AssertionFailure() << "no invitation";
        auto accept = common::decodeAvInviteRecord(invite->bytes);
        if (!accept) return testing::AssertionFailure() << "an invitation that does not decode";
        session = accept->sessionId;
        std::swap(accept->senderId, accept->targetId);
        std::swap(accept->senderName, accept->targetName);
        accept->senderLocalAddrs = "127.0.0.1:" + std::to_string(udp.localPort()) + ";";
        accept->state = static_cast<std::int32_t>(common::AvState::Accept);
        sendTo(*accept, QHostAddress::LocalHost, serverUdpPort);

        // The caller answers at the address the server saw; bob confirms to it.
        std::optional<common::AvInviteRecord> answer;
        QHostAddress host;
        quint16 port = 0;
        waitFor(
            [&] {
                while (udp.hasPendingDatagrams()) {
                    const QNetworkDatagram d = udp.receiveDatagram();
                    const QByteArray b = d.data();
                    const auto p = common::parseDatagram(
                        common::ByteView(reinterpret_cast<const std::uint8_t*>(b.constData()), b.size()),
                        common::Side::Client);
                    if (p && std::holds_alternative<common::AvInviteRecord>(*p)) {
                        answer = std::get<common::AvInviteRecord>(*p);
                        host = d.senderAddress();
                        port = static_cast<quint16>(d.senderPort());
                    }
                }
                return answer.has_value();
            },
            15000);
        if (!answer || answer->state != 2) return testing::AssertionFailure() << "no Answer";
        common::AvInviteRecord confirm = *answer;
        std::swap(confirm.senderId, confirm.targetId);
        std::swap(confirm.senderName, confirm.targetName);
        confirm.state = static_cast<std::int32_t>(common::AvState::Confirm);
        sendTo(confirm, host, port);
        return testing::AssertionSuccess();
    }
};

// Starts alice's agent calling bob for 30 s of talk (and camera with `video`).
bool startAliceCallingBob(ChildProcess& agent, const AgentHome& alice, std::uint16_t serverPort, bool video) {
    std::vector<std::string> args = {"--server", "127.0.0.1:" + std::to_string(serverPort), "--user", "alice",
                                     "--password", "alice1", "--call", "bob", "--talk", "30",
                                     "--local-addresses", "127.0.0.1"};
    if (video) args.push_back("--video");
    return agent.start(alice.command(args), alice.dir.file("agent"));
}

TEST(VoiceCallIntegrationTest, TheSpeechOnTheWireDecodesWithAnIndependentDecoder) {
    const std::string ffmpeg = QStandardPaths::findExecutable("ffmpeg").toStdString();
    ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is needed (scripts/install-deps.sh)";
    test::DemoServer server;
    ASSERT_TRUE(server.start());
    RawCallee bob(server.port());
    ASSERT_TRUE(bob.tcp.signIn("bob", "bob1"));
    AgentHome alice(test::tones({600}, 20, 6000));
    ChildProcess aliceAgent;
    ASSERT_TRUE(startAliceCallingBob(aliceAgent, alice, server.port(), false));
    ASSERT_TRUE(bob.takeCall(server.process().udpPort())) << agentOut(alice);
    QUdpSocket& udp = bob.udp;
    const std::string& session = bob.session;

    // Two seconds of speech: 33 datagrams of 119 bytes, one every 60 ms.
    std::vector<QByteArray> speech;
    ASSERT_TRUE(waitFor(
        [&] {
            while (udp.hasPendingDatagrams()) speech.push_back(udp.receiveDatagram().data());
            return speech.size() >= 34;
        },
        15000));
    common::Bytes payloads;
    for (const QByteArray& d : speech) {
        ASSERT_EQ(d.size(), 119);
        EXPECT_EQ(d.left(16), QByteArray("\x05"
                                         "audio\0\0\0\0\0\0"
                                         "\x3b\0\0\0",
                                         16));
        EXPECT_EQ(d.mid(16, 38).toStdString(), session);
        EXPECT_EQ(d.mid(57, 2), QByteArray("\x3c\0", 2));  // PayloadLength 60
        payloads.insert(payloads.end(), d.begin() + 59, d.end());
    }
    test::TempDir dir;
    test::writeFile(dir.file("wire.g729"), std::string(payloads.begin(), payloads.end()));
    ASSERT_EQ(test::runProgram(
                  {ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "g729", "-i", dir.file("wire.g729"),
                   "-f", "s16le", "-ac", "1", "-ar", "8000", dir.file("wire.raw")},
                  dir.file("ffmpeg.log")),
              0)
        << test::readFile(dir.file("ffmpeg.log"));
    const auto decoded = test::readPcm(dir.file("wire.raw"));
    EXPECT_EQ(decoded.size(), speech.size() * 6 * 80);
    // The tone is there at its level; elsewhere is quiet.
    const auto middle = part(decoded, 4000, 8000);
    EXPECT_NEAR(decibels(powerAt(middle, 600) / (6000.0 * 6000.0 / 4)), 0, 3);
    EXPECT_LT(decibels(powerAt(middle, 1500) / (6000.0 * 6000.0 / 4)), -30);
}

}  // namespace
}  // namespace kiv::client

namespace kiv::client {
namespace {

// PSNR of a top-down BGR24 picture against a bottom-up one of the same size.
double psnrAgainstBottomUp(const QByteArray& topDown, const media::VideoFrame& bottomUp) {
    const int w = bottomUp.width, h = bottomUp.height, row = w * 3;
    double squares = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < row; ++x) {
            const double d = double(std::uint8_t(topDown[y * row + x])) -
                             double(std::uint8_t(bottomUp.bgr[(h - 1 - y) * row + x]));
            squares += d * d;
        }
    const double mse = squares / (double(w) * h * 3);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// alice's camera (the test pattern) as it travels: "video" datagrams of at
// most 512 bytes, reassembled here by the fragment rules on our own, and
// decoded by ffmpeg to pictures of the right size that show the pattern.
TEST(VideoCallIntegrationTest, TheFramesOnTheWireDecodeWithAnIndependentDecoder) {
    const std::string ffmpeg = QStandardPaths::findExecutable("ffmpeg").toStdString();
    ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is needed (scripts/install-deps.sh)";
    test::DemoServer server;
    ASSERT_TRUE(server.start());
    RawCallee bob(server.port());
    ASSERT_TRUE(bob.tcp.signIn("bob", "bob1"));
    AgentHome alice(test::tones({600}, 20, 6000));
    ChildProcess aliceAgent;
    ASSERT_TRUE(startAliceCallingBob(aliceAgent, alice, server.port(), true));
    ASSERT_TRUE(bob.takeCall(server.process().udpPort())) << agentOut(alice);

    // Twenty whole frames, each from its fragments in order.
    std::vector<QByteArray> frames;
    QByteArray assembling;
    qint32 frameNo = -1;
    int fragments = 0, datagrams = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            while (bob.udp.hasPendingDatagrams()) {
                const QByteArray d = bob.udp.receiveDatagram().data();
                const auto p = common::parseDatagram(
                    common::ByteView(reinterpret_cast<const std::uint8_t*>(d.constData()),
                                     std::size_t(d.size())),
                    common::Side::Client);
                if (!p || !std::holds_alternative<common::VideoDatagram>(*p)) continue;
                const auto& v = std::get<common::VideoDatagram>(*p);
                ++datagrams;
                EXPECT_LE(d.size(), 512);
                EXPECT_EQ(d.left(16), QByteArray("\x05video\0\0\0\0\0\0\x3b\0\0\0", 16));
                EXPECT_EQ(v.sessionId, bob.session);
                EXPECT_EQ(v.width, 160);
                EXPECT_EQ(v.height, 120);
                if (v.fragmentNo == 1) {
                    assembling = QByteArray(reinterpret_cast<const char*>(v.fragment.data()),
                                            qsizetype(v.fragment.size()));
                    frameNo = v.frameNo;
                    fragments = 1;
                } else if (v.frameNo == frameNo && v.fragmentNo == fragments + 1) {
                    assembling.append(reinterpret_cast<const char*>(v.fragment.data()),
                                      qsizetype(v.fragment.size()));
                    ++fragments;
                } else {
                    continue;
                }
                if (v.lastFragment) {
                    EXPECT_EQ(assembling.size(), v.frameLength);
                    frames.push_back(assembling);
                }
            }
            return frames.size() >= 20;
        },
        20000))
        << agentOut(alice);
    EXPECT_GT(datagrams, 20);

    test::TempDir dir;
    QByteArray stream;
    for (const QByteArray& f : frames) stream += f;
    test::writeFile(dir.file("wire.m4v"), stream.toStdString());
    ASSERT_EQ(test::runProgram(
                  {ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "m4v", "-i", dir.file("wire.m4v"),
                   "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr24", dir.file("wire.rgb")},
                  dir.file("ffmpeg.log")),
              0)
        << test::readFile(dir.file("ffmpeg.log"));
    const std::string pictures = test::readFile(dir.file("wire.rgb"));
    constexpr int kPicture = 160 * 120 * 3;
    ASSERT_EQ(pictures.size(), frames.size() * kPicture);
    // Each picture is one of the pattern's (it moves with time): the best
    // match among the pattern's pictures is close, within codec error.
    const QByteArray first = QByteArray::fromStdString(pictures.substr(0, kPicture));
    double best = 0;
    for (int index = 0; index < 600; ++index)
        best = std::max(best, psnrAgainstBottomUp(first, media::TestPatternSource::draw(160, 120, index)));
    EXPECT_GT(best, 30);
}

}  // namespace
}  // namespace kiv::client
