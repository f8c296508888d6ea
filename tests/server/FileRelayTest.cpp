// The file relay with real FTP clients (curl, python3 ftplib, lftp) against
// the real program, the refusals, the nightly clean-up, and the UDP rendezvous.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "common/Datagrams.h"
#include "server/core/ServerCore.h"
#include "FileRelayFixture.h"

using namespace kiv::common;
namespace fs = std::filesystem;

namespace {

using namespace kiv::test;

TEST_F(FileRelayTest, CurlUploadsDownloadsResumesAndSizes) {
    startWith();
    const std::string src = m_work.file("src.bin");
    writeRandom(src, 3 * 1000 * 1000 - 17, 1);
    auto up = run("curl -sS -g -T " + src + " " + url("alice:alice1", kGuid));
    ASSERT_EQ(up.status, 0) << up.output;
    EXPECT_EQ(kiv::test::readFile(relay(kGuid)), kiv::test::readFile(src));  // stored under the name, no slash
    auto down = run("curl -sS -g -o " + m_work.file("down.bin") + " " + url("bob:bob1", kGuid));
    ASSERT_EQ(down.status, 0) << down.output;
    EXPECT_EQ(kiv::test::readFile(m_work.file("down.bin")), kiv::test::readFile(src));
    // Resume: a partial copy is completed from where it stops.
    kiv::test::writeFile(m_work.file("part.bin"), kiv::test::readFile(src).substr(0, 12345));
    auto resume = run("curl -sS -g -C - -o " + m_work.file("part.bin") + " " + url("bob:bob1", kGuid));
    ASSERT_EQ(resume.status, 0) << resume.output;
    EXPECT_EQ(kiv::test::readFile(m_work.file("part.bin")), kiv::test::readFile(src));
    auto head = run("curl -sS -g -I " + url("bob:bob1", kGuid));
    EXPECT_NE(head.output.find("Content-Length: 2999983"), std::string::npos) << head.output;
    // A second upload under the same name replaces the file.
    kiv::test::writeFile(m_work.file("small.bin"), "replaced");
    ASSERT_EQ(run("curl -sS -g -T " + m_work.file("small.bin") + " " + url("alice:alice1", kGuid)).status, 0);
    EXPECT_EQ(kiv::test::readFile(relay(kGuid)), "replaced");
}

TEST_F(FileRelayTest, PythonFtplibAndLftpWork) {
    startWith();
    const std::string script = m_work.file("client.py");
    kiv::test::writeFile(script, R"(
import ftplib, io, sys
f = ftplib.FTP()
f.connect('127.0.0.1', int(sys.argv[1]))
print(f.getwelcome())
f.login('carol', 'carol1')
data = bytes(range(256)) * 4000
f.storbinary('STOR /{11111111-2222-3333-4444-555555555555}', io.BytesIO(data))
print('size', f.size('{11111111-2222-3333-4444-555555555555}'))
got = io.BytesIO()
f.retrbinary('RETR /{11111111-2222-3333-4444-555555555555}', got.write)
print('same', got.getvalue() == data)
print('nlst', f.nlst('{11111111-2222-3333-4444-555555555555}'))
print(f.sendcmd('SYST'))
print(f.sendcmd('PWD'))
f.quit()
)");
    auto py = run("python3 " + script + " " + std::to_string(m_ftpPort));
    ASSERT_EQ(py.status, 0) << py.output;
    EXPECT_NE(py.output.find("220 Indy FTP Server ready."), std::string::npos) << py.output;
    EXPECT_NE(py.output.find("size 1024000"), std::string::npos) << py.output;
    EXPECT_NE(py.output.find("same True"), std::string::npos) << py.output;
    EXPECT_NE(py.output.find("nlst ['{11111111-2222-3333-4444-555555555555}']"), std::string::npos) << py.output;
    EXPECT_NE(py.output.find("215 WIN32"), std::string::npos) << py.output;

    const std::string src = m_work.file("lftp.bin");
    writeRandom(src, 777777, 2);
    auto lftp = run("lftp -u dave,dave1 -p " + std::to_string(m_ftpPort) +
                    " -e 'set ftp:ssl-allow no; set ftp:passive-mode on; put " + src + " -o " + kGuid + "; get " +
                    kGuid + " -o " + m_work.file("lftp-back.bin") + "; bye' 127.0.0.1");
    ASSERT_EQ(lftp.status, 0) << lftp.output;
    EXPECT_EQ(kiv::test::readFile(m_work.file("lftp-back.bin")), kiv::test::readFile(src));
}

TEST_F(FileRelayTest, RefusesWhatItMustRefuse) {
    kiv::server::UserRow off;
    off.userLog = "zoe";
    off.passWd = "zoe1";
    off.disabled = true;
    seed({off});
    startWith("LimitFileSize=1\n");  // 1,000,000 bytes
    FtpControl c(m_ftpPort);
    EXPECT_EQ(c.reply(), "220 Indy FTP Server ready.");
    EXPECT_EQ(c.command("HELO"), "500 Syntax error, command unrecognized.");
    EXPECT_EQ(c.command("RETR x").substr(0, 3), "530");
    c.command("USER zoe");
    EXPECT_EQ(c.command("PASS zoe1").substr(0, 3), "530");  // disabled
    c.command("USER alice");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(c.command("PASS nope"), "530 Login incorrect.");
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(800));
    c.command("USER alice");
    EXPECT_EQ(c.command("PASS alice1").substr(0, 3), "230");
    EXPECT_EQ(c.command("PORT 127,0,0,1,4,1"), "502 Command not implemented.");
    EXPECT_EQ(c.command("EPRT |1|127.0.0.1|1025|"), "502 Command not implemented.");
    for (const char* bad : {"STOR ../evil", "STOR /../evil", "STOR a/b", "STOR a\\b", "STOR ..", "STOR /",
                            "STOR .hidden", "RETR ../config.ini", "RETR /etc/passwd", "SIZE ../config.ini"}) {
        EXPECT_EQ(c.command(bad).substr(0, 3), "550") << bad;
    }
    EXPECT_FALSE(fs::exists(fs::path(m_home.path()).parent_path() / "evil"));

    // Over the announced limit: 552, and no file, complete or partial.
    const std::string big = m_work.file("big.bin");
    writeRandom(big, 1000001, 3);
    auto up = run("curl -sS -g -T " + big + " " + url("alice:alice1", kGuid));
    EXPECT_NE(up.status, 0);
    EXPECT_NE(up.output.find("Exceeded storage allocation"), std::string::npos) << up.output;  // curl's word for 552
    const std::string ok = m_work.file("ok.bin");
    writeRandom(ok, 1000000, 4);
    EXPECT_EQ(run("curl -sS -g -T " + ok + " " + url("alice:alice1", kGuid + "x")).status, 0);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_home.path() + "/Files")) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{kGuid + "x"});
}

TEST_F(FileRelayTest, AbortEndsTheTransferInProgress) {
    startWith();
    writeRandom(relay(kGuid), 0, 0);
    fs::create_directories(m_home.path() + "/Files");
    writeRandom(relay(kGuid), 50 * 1000 * 1000, 5);
    FtpControl c(m_ftpPort);
    c.reply();
    c.command("USER bob");
    c.command("PASS bob1");
    const std::string pasv = c.command("EPSV");
    ASSERT_EQ(pasv.substr(0, 3), "229") << pasv;
    const int port = std::stoi(pasv.substr(pasv.find("|||") + 3));
    const int data = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    ::setsockopt(data, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(::connect(data, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(c.command("RETR " + kGuid).substr(0, 3), "150");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the transfer is under way, not read
    EXPECT_EQ(c.command("ABOR"), "426 Connection closed; transfer aborted.");
    EXPECT_EQ(c.reply(), "226 Closing data connection.");
    ::close(data);
    EXPECT_EQ(c.command("NOOP").substr(0, 3), "200");
    EXPECT_EQ(c.command("QUIT"), "221 Goodbye.");
}

TEST_F(FileRelayTest, UdpEchoAndInvitationRelay) {
    startWith();
    auto bob = signedIn("bob", "");
    const int u = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(u, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t len = sizeof local;
    ::getsockname(u, reinterpret_cast<sockaddr*>(&local), &len);
    const std::uint16_t myPort = ntohs(local.sin_port);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(m_udpPort);
    auto sendTo = [&](const Bytes& b) {
        ::sendto(u, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
    };

    CServerDatagram probe;
    probe.reserved.fill(0xA5);
    probe.serverAddress = "127.0.0.1";
    Bytes probeBytes = probe.encode();
    probeBytes[16 + 60] = 0x77;  // after SeenIP's text: must come back as it was... unless stamped over
    sendTo(probeBytes);
    std::uint8_t buf[1024];
    pollfd p{u, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 3000), 1);
    const ssize_t n = ::recv(u, buf, sizeof buf, 0);
    ASSERT_EQ(n, 85);
    EXPECT_EQ(Bytes(buf, buf + 85), makeCServerEcho(probeBytes, "127.0.0.1", myPort));
    auto echo = std::get<CServerDatagram>(*parseDatagram(Bytes(buf, buf + 85), Side::Client));
    EXPECT_EQ(echo.seenIp, "127.0.0.1");
    EXPECT_EQ(echo.seenPort, std::to_string(myPort));

    AvInviteRecord inv;
    inv.sessionId = kGuid;
    inv.senderId = "alice";
    inv.targetId = "BOB";  // letter case differs: still delivered
    inv.state = -1;
    Bytes invBytes = inv.encode();
    putI32(invBytes, 12, 300);  // a header that says another length
    sendTo(invBytes);
    auto got = bob->readWord("avinvite");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, makeAvInviteRelay(invBytes, "127.0.0.1", myPort));
    EXPECT_EQ(getI32(got->bytes, 12), 259);

    // Nobody signed in as the target, short datagrams, other words: no traffic at all.
    inv.targetId = "nobody";
    sendTo(inv.encode());
    sendTo(Bytes(probeBytes.begin(), probeBytes.begin() + 84));
    sendTo(Bytes(20, 1));
    EXPECT_EQ(::poll(&p, 1, 300), 0);
    EXPECT_TRUE(bob->quiet(300));
    ::close(u);
}

class PurgeTest : public kiv::test::ServerFixture {};

TEST_F(PurgeTest, DeletesOnlyFilesNoStoredOfferNames) {
    int hour = 2;
    kiv::server::ServerCore::Options o;
    o.clock = [&hour] {
        std::tm tm{};
        tm.tm_hour = hour;
        return tm;
    };
    kiv::test::writeFile(m_home.file("config.ini"), "[Server Info]\ntcpServer=" +
                                                        std::to_string(kiv::test::freeTcpPort()) + "\nftpServer=" +
                                                        std::to_string(kiv::test::freeTcpPort()) + "\nudpServer=" +
                                                        std::to_string(kiv::test::freeTcpPort()) + "\n");
    class Quiet : public kiv::server::ServerObserver {
        void logLine(const std::string&) override {}
    } observer;
    kiv::server::ServerCore core(m_home.path(), observer, o);
    ASSERT_TRUE(core.initialize().ok());
    // No folder yet: the purge never creates it.
    hour = 3;
    EXPECT_EQ(core.purgeNow(), 0);
    EXPECT_FALSE(fs::exists(m_home.path() + "/Files"));
    fs::create_directories(m_home.path() + "/Files/{sub}");
    const std::string kept = "{11111111-2222-3333-4444-555555555555}";
    const std::string delivered = "{22222222-2222-3333-4444-555555555555}";
    for (const std::string& n : {kept, delivered, std::string("plain.txt"), std::string(".{hidden}")})
        kiv::test::writeFile(m_home.path() + "/Files/" + n, "x");
    ASSERT_TRUE(core.database()
                    .run("bob",
                         [&](kiv::server::ServerDatabase& db) {
                             return db.storeItem({0, "FILE", "alice", "A", "bob", "B", "n", "t", "f", kept, "", ""});
                         })
                    .ok());
    hour = 2;
    EXPECT_EQ(core.purgeNow(), 0);  // outside hour 3 nothing happens
    EXPECT_TRUE(fs::exists(m_home.path() + "/Files/" + delivered));
    hour = 3;
    EXPECT_EQ(core.purgeNow(), 1);
    EXPECT_FALSE(fs::exists(m_home.path() + "/Files/" + delivered));
    for (const std::string& n : {kept, std::string("plain.txt"), std::string(".{hidden}"), std::string("{sub}")})
        EXPECT_TRUE(fs::exists(m_home.path() + "/Files/" + n)) << n;
}

}  // namespace
