// Voice calls between two real clients (kiv_call_agent) in network
// namespaces: behind two translating routers the call finds its way through
// the addresses the server saw and speech flows both ways; two clients
// behind the same router talk over the direct path.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "CallAgentSupport.h"
#include "NetLab.h"
#include "ProtocolClient.h"
#include "ServerProcess.h"
#include "Wait.h"
#include "TestSupport.h"

namespace kiv::test {
namespace {

using Host = NetLab::Host;
using Side = NetLab::Side;

constexpr std::uint16_t kTcpPort = 7412;

// The value of `key=` on the agent's "figures" line.
long figure(const std::string& out, const std::string& key) {
    const auto line = out.find("figures ");
    if (line == std::string::npos) return -1;
    const auto at = out.find(key + "=", line);
    return at == std::string::npos ? -1 : std::stol(out.substr(at + key.size() + 1));
}

// The "active IP:PORT DIRECT" line.
std::string activeLine(const std::string& out) {
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);)
        if (l.rfind("active ", 0) == 0) return l;
    return {};
}

class CallAcrossTranslationTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(NetLab::available(&why)) << why;
        ASSERT_TRUE(m_lab.up(&why)) << why;
        ASSERT_EQ(
            runProgram({serverBinary(), "--seed-demo", "--home", m_server.path()}, m_server.file("seed.log")),
            0);
        writeFile(m_server.file("config.ini"), "[Server Info]\nAddresses=" + m_lab.serverAddress(Side::A) +
                                                   "," + m_lab.serverAddress(Side::B) + "\n");
        ChildProcess& server = m_lab.start(
            Host::Server, {serverBinary(), "--headless", "--home", m_server.path()}, m_server.file("server"));
        ASSERT_TRUE(waitUntil(
            [&] {
                return !server.running() ||
                       m_lab.canConnect(Host::Server, m_lab.serverAddress(Side::A), kTcpPort);
            },
            30000));
        ASSERT_TRUE(server.running()) << readFile(m_server.file("server.err"));
    }

    // Runs a call from alice (calling) to bob (answering); alice hangs up
    // after `talk` seconds. Returns when both have ended.
    void call(Host aliceHost, Side aliceSide, Host bobHost, Side bobSide, bool video = false) {
        const std::string server = m_lab.serverAddress(aliceSide) + ":" + std::to_string(kTcpPort);
        const std::string bobServer = m_lab.serverAddress(bobSide) + ":" + std::to_string(kTcpPort);
        ChildProcess& bob = m_lab.start(
            bobHost,
            bobHome.command({"--server", bobServer, "--user", "bob", "--password", "bob1", "--answer",
                             "--local-addresses", m_lab.clientAddress(bobSide), "--give-up", "40"}),
            bobHome.dir.file("agent"));
        ASSERT_TRUE(waitUntil(
            [&] { return readFile(bobHome.dir.file("agent.out")).find("signed-in") != std::string::npos; },
            20000))
            << readFile(bobHome.dir.file("agent.err"));
        ChildProcess& alice =
            m_lab.start(aliceHost,
                        aliceHome.command({"--server", server, "--user", "alice", "--password", "alice1",
                                           "--call", "bob", "--talk", "4", "--hang-up", "--local-addresses",
                                           m_lab.clientAddress(aliceSide), "--give-up", "40",
                                           video ? "--video" : "--hang-up"}),
                        aliceHome.dir.file("agent"));
        ASSERT_TRUE(waitUntil([&] { return !alice.running() && !bob.running(); }, 60000));
        aliceOut = readFile(aliceHome.dir.file("agent.out"));
        bobOut = readFile(bobHome.dir.file("agent.out"));
    }

    // Each heard the other: the peer's tone is loud in its speaker file,
    // its own is not there.
    void expectSpeechBothWays() {
        for (const auto& [who, out] : {std::pair{"alice", aliceOut}, std::pair{"bob", bobOut}}) {
            SCOPED_TRACE(who);
            EXPECT_GT(figure(out, "sent"), 40) << out;
            EXPECT_GT(figure(out, "played"), 40) << out;
            EXPECT_EQ(figure(out, "dropped"), 0) << out;
        }
        const auto aliceHeard = readPcm(aliceHome.speaker), bobHeard = readPcm(bobHome.speaker);
        EXPECT_GT(decibels(powerAt(aliceHeard, 1200) / powerAt(aliceHeard, 500)), 15);
        EXPECT_GT(decibels(powerAt(bobHeard, 500) / powerAt(bobHeard, 1200)), 15);
    }

    NetLab m_lab;
    TempDir m_server;
    AgentHome aliceHome{tones({500}, 20)};
    AgentHome bobHome{tones({1200}, 20)};
    std::string aliceOut, bobOut;
};

TEST_F(CallAcrossTranslationTest, BehindTwoTranslatingRoutersTheCallTakesTheOutsideAddresses) {
    call(Host::ClientA, Side::A, Host::ClientB, Side::B);
    // Each reaches the other only at the address its router shows outside.
    EXPECT_EQ(activeLine(aliceOut), "active " + m_lab.translatedAddress(Side::B) + ":1974 0") << aliceOut;
    EXPECT_EQ(activeLine(bobOut), "active " + m_lab.translatedAddress(Side::A) + ":1974 0") << bobOut;
    EXPECT_NE(bobOut.find("ended"), std::string::npos) << bobOut;
    expectSpeechBothWays();
}

TEST_F(CallAcrossTranslationTest, BehindTwoTranslatingRoutersPicturesFlowBothWays) {
    call(Host::ClientA, Side::A, Host::ClientB, Side::B, true);
    EXPECT_EQ(activeLine(aliceOut), "active " + m_lab.translatedAddress(Side::B) + ":1974 0") << aliceOut;
    EXPECT_EQ(activeLine(bobOut), "active " + m_lab.translatedAddress(Side::A) + ":1974 0") << bobOut;
    // About 15 pictures a second for 4 s, each way, and the sound with them.
    for (const auto& [who, out] : {std::pair{"alice", aliceOut}, std::pair{"bob", bobOut}}) {
        SCOPED_TRACE(who);
        EXPECT_GT(figure(out, "video-frames-sent"), 30) << out;
        EXPECT_GT(figure(out, "video-pictures-shown"), 30) << out;
        EXPECT_GT(figure(out, "played"), 40) << out;
    }
}

TEST_F(CallAcrossTranslationTest, BehindOneRouterTheDirectPathWins) {
    call(Host::ClientA, Side::A, Host::ClientA, Side::A);
    const std::string lan = m_lab.clientAddress(Side::A);
    // bob started first and took 1974; alice has 1975.
    EXPECT_EQ(activeLine(aliceOut), "active " + lan + ":1974 1") << aliceOut;
    EXPECT_EQ(activeLine(bobOut), "active " + lan + ":1975 1") << bobOut;
    expectSpeechBothWays();
}

}  // namespace
}  // namespace kiv::test
