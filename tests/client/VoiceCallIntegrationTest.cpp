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

// A peer of our own making: signed in as bob over TCP, it accepts alice's
// invitation through the server and keeps the "audio" datagrams alice
// sends it; ffmpeg decodes their payloads.
TEST(VoiceCallIntegrationTest, TheSpeechOnTheWireDecodesWithAnIndependentDecoder) {
    const std::string ffmpeg = QStandardPaths::findExecutable("ffmpeg").toStdString();
    ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is needed (scripts/install-deps.sh)";
    test::DemoServer server;
    ASSERT_TRUE(server.start());
    test::ProtocolClient bob(server.port());
    ASSERT_TRUE(bob.signIn("bob", "bob1"));
    QUdpSocket udp;
    ASSERT_TRUE(udp.bind(QHostAddress::LocalHost, 0));
    auto sendTo = [&](const common::AvInviteRecord& r, const QHostAddress& host, quint16 port) {
        const common::Bytes b = r.encode();
        udp.writeDatagram(reinterpret_cast<const char*>(b.data()), static_cast<qint64>(b.size()), host, port);
    };

    AgentHome alice(test::tones({600}, 20, 6000));
    ChildProcess aliceAgent;
    ASSERT_TRUE(aliceAgent.start(alice.command({"--server", "127.0.0.1:" + std::to_string(server.port()),
                                                "--user", "alice", "--password", "alice1", "--call", "bob",
                                                "--talk", "30", "--local-addresses", "127.0.0.1"}),
                                 alice.dir.file("agent")));
    const auto invite = bob.readWord("avinvite", 20000);
    ASSERT_TRUE(invite) << agentOut(alice);
    auto accept = common::decodeAvInviteRecord(invite->bytes);
    ASSERT_TRUE(accept);
    const std::string session = accept->sessionId;
    std::swap(accept->senderId, accept->targetId);
    std::swap(accept->senderName, accept->targetName);
    accept->senderLocalAddrs = "127.0.0.1:" + std::to_string(udp.localPort()) + ";";
    accept->state = static_cast<std::int32_t>(common::AvState::Accept);
    sendTo(*accept, QHostAddress::LocalHost, server.process().udpPort());

    // alice answers at the address the server saw; bob confirms to it.
    std::optional<common::AvInviteRecord> answer;
    QHostAddress aliceHost;
    quint16 alicePort = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            while (udp.hasPendingDatagrams()) {
                const QNetworkDatagram d = udp.receiveDatagram();
                const QByteArray b = d.data();
                const auto p = common::parseDatagram(
                    common::ByteView(reinterpret_cast<const std::uint8_t*>(b.constData()), b.size()),
                    common::Side::Client);
                if (p && std::holds_alternative<common::AvInviteRecord>(*p)) {
                    answer = std::get<common::AvInviteRecord>(*p);
                    aliceHost = d.senderAddress();
                    alicePort = static_cast<quint16>(d.senderPort());
                }
            }
            return answer.has_value();
        },
        15000));
    EXPECT_EQ(answer->state, 2);
    common::AvInviteRecord confirm = *answer;
    std::swap(confirm.senderId, confirm.targetId);
    std::swap(confirm.senderName, confirm.targetName);
    confirm.state = static_cast<std::int32_t>(common::AvState::Confirm);
    sendTo(confirm, aliceHost, alicePort);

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
