// The file relay with real FTP clients (curl, python3 ftplib, lftp) against
// the real program, the refusals, the nightly clean-up, and the UDP rendezvous.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <random>
#include <thread>

#include "common/Datagrams.h"
#include "server/core/ServerCore.h"
#include "FileRelayFixture.h"
#include "ManualClock.h"
#include "Wait.h"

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
                            "STOR .hidden"}) {
        EXPECT_EQ(c.command(bad).substr(0, 3), "553") << bad;
    }
    for (const char* bad : {"RETR ../config.ini", "RETR /etc/passwd", "SIZE ../config.ini"}) {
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
    const std::string other = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FA}";
    EXPECT_EQ(run("curl -sS -g -T " + ok + " " + url("alice:alice1", other)).status, 0);
    EXPECT_EQ(relayNames(), std::vector<std::string>{other});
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
    // The transfer is under way (its first bytes have arrived) and not read.
    ASSERT_TRUE(waitUntil([&] {
        int queued = 0;
        return ::ioctl(data, FIONREAD, &queued) == 0 && queued > 0;
    })) << "no byte of the file arrived";
    EXPECT_EQ(c.command("ABOR"), "426 Connection closed; transfer aborted.");
    EXPECT_EQ(c.reply(), "226 Closing data connection.");
    ::close(data);
    EXPECT_EQ(c.command("NOOP").substr(0, 3), "200");
    EXPECT_EQ(c.command("QUIT"), "221 Goodbye.");
}

// A right and a wrong password take the same time to answer, and after the
// free failures the right one is refused the same way, so that neither the
// answer nor its timing helps a guesser.
TEST_F(FileRelayTest, SignInAnswersAlikeAndIsThrottled) {
    startWith("SignInFreeFailures=3\nSignInLock=600\n");
    struct Attempt {
        std::string reply;
        long ms;
    };
    auto attempt = [&](const std::string& user, const std::string& password) {
        FtpControl c(m_ftpPort);
        c.reply();
        c.command("USER " + user);
        const auto t0 = std::chrono::steady_clock::now();
        Attempt a{c.command("PASS " + password), 0};
        a.ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - t0)
                                     .count());
        return a;
    };
    const Attempt right = attempt("alice", "alice1");
    const Attempt wrong = attempt("alice", "alice2");
    const Attempt unknown = attempt("nobody", "x");
    EXPECT_EQ(right.reply.substr(0, 3), "230") << right.reply;
    EXPECT_EQ(wrong.reply, "530 Login incorrect.");
    EXPECT_EQ(unknown.reply, "530 Login incorrect.");
    EXPECT_LT(std::abs(right.ms - wrong.ms), 400) << "right " << right.ms << " ms, wrong " << wrong.ms;
    EXPECT_LT(std::abs(unknown.ms - wrong.ms), 400) << "unknown " << unknown.ms << " ms, wrong " << wrong.ms;

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(attempt("bob", "guess" + std::to_string(i)).reply, "530 Login incorrect.");
    const Attempt locked = attempt("bob", "bob1");
    EXPECT_EQ(locked.reply, "530 Login incorrect.");
    EXPECT_LT(std::abs(locked.ms - wrong.ms), 400) << "refused " << locked.ms << " ms, wrong " << wrong.ms;
    auto head = run("curl -sS -g -I " + url("bob:bob1", kGuid));
    EXPECT_NE(head.status, 0) << head.output;
    // Another account from the same address is not held back.
    EXPECT_EQ(attempt("carol", "carol1").reply.substr(0, 3), "230");
    const std::string logged = "FTP sign-in failed for \"bob\" from 127.0.0.1 (3 failures)";
    EXPECT_NE(m_server->errors().find(logged), std::string::npos) << m_server->errors();
    std::cout << "[ figures ] FTP sign-in: right " << right.ms << " ms, wrong " << wrong.ms << " ms, unknown user "
              << unknown.ms << " ms, refused by the throttle " << locked.ms << " ms\n";
}

// With no descriptor left, a connection waits in the listen queue: the
// listener neither spins meanwhile nor forgets it.
TEST_F(FileRelayTest, ListenerStaysQuietWhileAConnectionWaits) {
    startWith();
    // Start-up has ended (it writes the configuration) before descriptors run
    // out, and one connection has come and gone: the sanitizer build checks a
    // type the first time it meets it, through a pipe, which a process with
    // no descriptor left cannot make.
    ASSERT_TRUE(waitUntil([&] { return m_server->output().find("Server started.") != std::string::npos; }))
        << m_server->output();
    {
        FtpControl first(m_ftpPort);
        ASSERT_EQ(first.reply(), "220 Indy FTP Server ready.");
        EXPECT_EQ(first.command("QUIT"), "221 Goodbye.");
        EXPECT_TRUE(first.closedByServer());
    }
    const int pid = m_server->pid();
    const long open = std::distance(fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"),
                                    fs::directory_iterator());
    rlimit old{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &old), 0);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(open + 2);
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);
    std::vector<std::unique_ptr<FtpControl>> connections;
    bool waiting = false;
    for (int i = 0; i < 16 && !waiting; ++i) {
        connections.push_back(std::make_unique<FtpControl>(m_ftpPort));
        waiting = connections.back()->reply(500).empty();
    }
    ASSERT_TRUE(waiting) << "every connection was served";
    ASSERT_FALSE(connections.back()->closedByServer(0)) << m_server->errors();
    const double before = cpuSeconds(pid);
    // Time passes on purpose: the server's CPU time over it shows whether
    // the listener spins.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double used = cpuSeconds(pid) - before;
    EXPECT_LT(used, 0.3);
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &old, nullptr), 0);
    EXPECT_EQ(connections.back()->reply(), "220 Indy FTP Server ready.")  // served once descriptors are free
        << connections.size() << " connections; " << m_server->errors();
    std::cout << "[ figures ] server CPU time over 2 s with an FTP connection waiting: " << used << " s\n";
}

// The relay served by the server core in this process, its time-outs
// measured by a clock the test moves on.
class FileRelayClockTest : public FileRelayTest {
protected:
    struct QuietObserver : kiv::server::ServerObserver {
        void logLine(const std::string&) override {}
    };
    void startCore(const std::string& extraConfig) {
        kiv::test::writeFile(m_home.file("config.ini"),
                             "[Server Info]\n" + extraConfig + "tcpServer=" + std::to_string(kiv::test::freeTcpPort()) +
                                 "\nftpServer=" + std::to_string(kiv::test::freeTcpPort()) +
                                 "\nudpServer=" + std::to_string(kiv::test::freeTcpPort()) + "\nAddresses=127.0.0.1\n");
        kiv::server::ServerCore::Options options;
        options.networkThreads = 1;
        options.timeoutClock = m_clock.timeoutClock();
        options.ftpLoginDelay = std::chrono::milliseconds(0);  // the clock stands still: answered at once
        m_core = std::make_unique<kiv::server::ServerCore>(m_home.path(), m_observer, options);
        auto init = m_core->initialize();
        ASSERT_TRUE(init.ok()) << init.error();
        auto started = m_core->start();
        ASSERT_TRUE(started.ok()) << started.error();
        m_ftpPort = m_core->ftpPort();
    }
    // Moves the clock on by `step` until the next reply on `c` arrives (a
    // time-out is measured from a moment the test cannot see exactly); the
    // reply, or "" after 40 steps.
    std::string replyAsTheClockMoves(FtpControl& c, std::chrono::milliseconds step) {
        for (int i = 0; i < 40; ++i) {
            m_clock.advance(step);
            const std::string r = c.reply(100);
            if (!r.empty()) return r;
        }
        return "";
    }
    void TearDown() override { m_core.reset(); }

    kiv::test::ManualClock m_clock;
    QuietObserver m_observer;
    std::unique_ptr<kiv::server::ServerCore> m_core;
};

TEST_F(FileRelayClockTest, IdleConnectionsListenersAndStalledTransfersTimeOut) {
    using namespace std::chrono_literals;
    startCore("FtpIdleTimeout=100\nFtpPassiveTimeout=30\nFtpStallTimeout=1\n");
    fs::create_directories(m_home.path() + "/Files");
    writeRandom(relay(kGuid), 50 * 1000 * 1000, 7);
    FtpControl idle(m_ftpPort), idleSignedIn(m_ftpPort), c(m_ftpPort);
    for (FtpControl* f : {&idle, &idleSignedIn, &c}) f->reply();
    EXPECT_EQ(idleSignedIn.signIn("bob", "bob1").substr(0, 3), "230");
    EXPECT_EQ(c.signIn("alice", "alice1").substr(0, 3), "230");

    // A passive listener nobody connects to is closed and its port freed;
    // the control connection stays.
    const int unused = c.passivePort();
    ASSERT_GT(unused, 0);
    m_clock.advance(29s);
    const int early = connectLoopback(unused);
    EXPECT_GE(early, 0) << "closed before its time";
    if (early >= 0) ::close(early);
    m_clock.advance(2s);
    bool freed = false;
    for (int i = 0; i < 200 && !freed; ++i) {
        const int fd = connectLoopback(unused);
        freed = fd < 0;
        if (fd >= 0) ::close(fd);
        if (!freed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(freed);
    EXPECT_EQ(c.command("NOOP").substr(0, 3), "200");

    // An upload that stops moving is aborted and leaves nothing behind.
    const std::string stalledName = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FA}";
    const int upPort = c.passivePort();
    const int up = connectLoopback(upPort);
    ASSERT_GE(up, 0);
    EXPECT_EQ(c.command("STOR " + stalledName).substr(0, 3), "150");
    const std::string some(100000, 'u');
    ASSERT_EQ(::send(up, some.data(), some.size(), MSG_NOSIGNAL), static_cast<ssize_t>(some.size()));
    EXPECT_EQ(replyAsTheClockMoves(c, 250ms), "426 No data moved for 1 seconds; transfer aborted.");
    EXPECT_EQ(relayNames(), std::vector<std::string>{kGuid});  // neither the file nor its temporary file
    ::close(up);

    // So is a download whose reader stops reading.
    const int downPort = c.passivePort();
    const int down = connectLoopback(downPort, 4096);
    ASSERT_GE(down, 0);
    EXPECT_EQ(c.command("RETR " + kGuid).substr(0, 3), "150");
    EXPECT_EQ(replyAsTheClockMoves(c, 250ms), "426 No data moved for 1 seconds; transfer aborted.");
    ::close(down);
    EXPECT_EQ(c.command("NOOP").substr(0, 3), "200");

    // Connections without a command for FtpIdleTimeout, signed in or not, are
    // closed with 421; the one that just sent a command is not.
    m_clock.advance(60s);
    EXPECT_EQ(c.command("NOOP").substr(0, 3), "200");
    m_clock.advance(50s);
    for (FtpControl* f : {&idle, &idleSignedIn}) {
        EXPECT_EQ(f->reply(3000), "421 Timeout (100 seconds): closing control connection.");
        EXPECT_TRUE(f->closedByServer(2000));
    }
    EXPECT_EQ(c.command("NOOP").substr(0, 3), "200");
}

// One address holds at most FtpMaxPerAddress control connections: one more
// gets 421 and is closed, while other addresses are served, and a place that
// comes free is taken again.
TEST_F(FileRelayTest, ConnectionsFromOneAddressAreCapped) {
    startWith("FtpMaxPerAddress=3\n");
    std::vector<std::unique_ptr<FtpControl>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<FtpControl>(m_ftpPort));
        ASSERT_EQ(held.back()->reply(), "220 Indy FTP Server ready.");
    }
    FtpControl refused(m_ftpPort);
    EXPECT_EQ(refused.reply(), "421 Too many connections from your address.");
    EXPECT_TRUE(refused.closedByServer());
    const std::string listing = "'ftp://alice:alice1@127.0.0.1:" + std::to_string(m_ftpPort) + "/'";
    EXPECT_NE(run("curl -sS " + listing).status, 0);
    auto other = run("curl -sS --interface 127.0.0.2 " + listing);
    EXPECT_EQ(other.status, 0) << other.output;

    EXPECT_EQ(held.back()->command("QUIT"), "221 Goodbye.");
    EXPECT_TRUE(held.back()->closedByServer());
    held.pop_back();
    kiv::test::Run again{-1, {}};
    waitUntil([&] {  // the server notices the closed connection a moment later
        again = run("curl -sS " + listing);
        return again.status == 0;
    });
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(
        m_server->errors().find("FTP connection from 127.0.0.1 refused: 3 connections from there already"),
        std::string::npos)
        << m_server->errors();
}

// Partial uploads left by a crash (hidden ".part" files of the uploads'
// own form) are removed at start; nothing else is.
TEST_F(FileRelayTest, PartialUploadsLeftByACrashAreRemovedAtStart) {
    const std::string other = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FA}";
    fs::create_directories(m_home.path() + "/Files");
    const std::vector<std::string> kept = {".keep.part", "." + kGuid + ".part", "notes.part", kGuid};
    for (const std::string& name : kept) kiv::test::writeFile(relay(name), "x");
    for (const std::string& name :
         {"." + kGuid + ".0123456789abcdef.part", "." + other + ".fedcba9876543210.part"})
        kiv::test::writeFile(relay(name), "partial");
    startWith();
    EXPECT_EQ(relayNames(), kept);
}

// Stored names are the GUID texts the clients use: "{", 8-4-4-4-12 upper-case
// hex digits, "}". Nothing else is stored, or found when a file of another
// name lies in the folder.
TEST_F(FileRelayTest, OnlyGuidNamesAreStoredOrFound) {
    startWith();
    const std::string lower = "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}";
    fs::create_directories(m_home.path() + "/Files");
    for (const std::string& n : {std::string("plain.txt"), lower, kGuid + ".txt"})
        kiv::test::writeFile(relay(n), "x");
    const std::string body = kGuid.substr(1, 36);  // 8-4-4-4-12
    const std::vector<std::string> bad = {
        "plain.txt",
        lower,
        kGuid + ".txt",
        kGuid + "x",
        "x" + kGuid,
        body,
        "{" + body,
        body + "}",
        "{" + body.substr(0, 35) + "\r}",
        "{" + body.substr(0, 8) + "\t" + body.substr(9) + "}",
        "{" + body.substr(0, 35) + "\xFF}",
        "{" + body.substr(0, 35) + "*}",
        "{" + body.substr(0, 35) + "G}",
        "{" + body.substr(0, 8) + body.substr(9) + "0}",  // no first dash
        "*",
        "//" + kGuid,
        "../" + kGuid,
        "." + kGuid,
    };
    FtpControl c(m_ftpPort);
    c.reply();
    ASSERT_EQ(c.signIn("alice", "alice1").substr(0, 3), "230");
    for (const std::string& name : bad) {
        ASSERT_GT(c.passivePort(), 0);  // a store could start at once
        EXPECT_EQ(c.command("STOR " + name).substr(0, 3), "553") << name;
        EXPECT_EQ(c.command("RETR " + name).substr(0, 3), "550") << name;
        EXPECT_EQ(c.command("SIZE " + name).substr(0, 3), "550") << name;
    }
    const std::string src = m_work.file("src.bin");
    kiv::test::writeFile(src, "data");
    auto up = run("curl -sS -g -T " + src + " " + url("alice:alice1", "plain2.txt"));
    EXPECT_NE(up.status, 0) << up.output;
    EXPECT_EQ(relayNames(), (std::vector<std::string>{"plain.txt", kGuid + ".txt", lower}));
}

TEST_F(FileRelayTest, AStoredFileBelongsToItsUploader) {
    startWith();
    const std::string mine = m_work.file("alice.bin"), theirs = m_work.file("bob.bin");
    writeRandom(mine, 2 * 1000 * 1000, 8);
    kiv::test::writeFile(theirs, "evil");
    ASSERT_EQ(run("curl -sS -g -T " + mine + " " + url("alice:alice1", kGuid)).status, 0);
    auto refusedOver = [&] {
        auto over = run("curl -sS -g -T " + theirs + " " + url("bob:bob1", kGuid));
        EXPECT_NE(over.status, 0) << over.output;
        EXPECT_TRUE(kiv::test::readFile(relay(kGuid)) == kiv::test::readFile(mine)) << "replaced";
        FtpControl c(m_ftpPort);
        c.reply();
        c.signIn("bob", "bob1");
        ASSERT_GT(c.passivePort(), 0);
        EXPECT_EQ(c.command("STOR " + kGuid).substr(0, 4), "550 ");
    };
    refusedOver();
    // Downloads stay open to everyone.
    ASSERT_EQ(run("curl -sS -g -o " + m_work.file("down.bin") + " " + url("bob:bob1", kGuid)).status, 0);
    EXPECT_TRUE(kiv::test::readFile(m_work.file("down.bin")) == kiv::test::readFile(mine));

    // Ownership survives a restart; the owner replaces his own file.
    m_server->stop();
    startWith();
    refusedOver();
    kiv::test::writeFile(m_work.file("new.bin"), "alice again");
    ASSERT_EQ(run("curl -sS -g -T " + m_work.file("new.bin") + " " + url("alice:alice1", kGuid)).status, 0);
    EXPECT_TRUE(kiv::test::readFile(relay(kGuid)) == "alice again");

    // A file nobody is known to have stored is replaced by nobody.
    const std::string byHand = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FA}";
    kiv::test::writeFile(relay(byHand), "by hand");
    EXPECT_NE(run("curl -sS -g -T " + mine + " " + url("alice:alice1", byHand)).status, 0);
    EXPECT_EQ(kiv::test::readFile(relay(byHand)), "by hand");
}

// The files an account stored plus its upload in progress stay within
// FtpQuotaMB; other accounts have their own.
TEST_F(FileRelayTest, UploadsStayWithinTheAccountsQuota) {
    startWith("FtpQuotaMB=1\n");  // 1,000,000 bytes
    const std::string g1 = "{11111111-0000-0000-0000-000000000001}";
    const std::string g2 = "{11111111-0000-0000-0000-000000000002}";
    const std::string g3 = "{11111111-0000-0000-0000-000000000003}";
    auto upload = [&](const std::string& user, const std::string& name, std::size_t size) {
        const std::string src = m_work.file("up.bin");
        writeRandom(src, size, static_cast<unsigned>(size));
        return run("curl -sS -g -T " + src + " " + url(user + ":" + user + "1", name));
    };
    auto refused = [](const kiv::test::Run& r) {
        return r.status != 0 && r.output.find("Exceeded storage allocation") != std::string::npos;  // 552
    };

    // 600,000 bytes on the way count as much as 600,000 stored.
    FtpControl c(m_ftpPort);
    c.reply();
    ASSERT_EQ(c.signIn("alice", "alice1").substr(0, 3), "230") << m_server->errors();
    const int data = connectLoopback(c.passivePort());
    ASSERT_GE(data, 0);
    ASSERT_EQ(c.command("STOR " + g1).substr(0, 3), "150");
    const std::string first(600000, 'a');
    ASSERT_EQ(::send(data, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
    auto received = [&] {  // the temporary file holds all of it
        for (const auto& e : fs::directory_iterator(m_home.path() + "/Files"))
            if (e.path().extension() == ".part" && e.file_size() == first.size()) return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(received)) << "the first upload's bytes were not all stored";
    auto meanwhile = upload("alice", g2, 500000);
    EXPECT_TRUE(refused(meanwhile)) << meanwhile.output;
    ::close(data);
    EXPECT_EQ(c.reply(), "226 Transfer complete.");

    auto exact = upload("alice", g2, 400000);  // 1,000,000 in all
    EXPECT_EQ(exact.status, 0) << exact.output;
    auto oneMore = upload("alice", g3, 1);
    EXPECT_TRUE(refused(oneMore)) << oneMore.output;
    auto smaller = upload("alice", g1, 500000);  // a replaced file counts no more
    EXPECT_EQ(smaller.status, 0) << smaller.output;
    auto over = upload("alice", g3, 200000);
    EXPECT_TRUE(refused(over)) << over.output;
    auto bobs = upload("bob", g3, 900000);
    EXPECT_EQ(bobs.status, 0) << bobs.output;
    EXPECT_EQ(relayNames(), (std::vector<std::string>{g1, g2, g3}));  // no temporary file left
    EXPECT_EQ(fs::file_size(relay(g1)), 500000u);
    EXPECT_EQ(fs::file_size(relay(g3)), 900000u);
}

// A client that sends commands and never reads the replies makes the server
// stop reading, not pile the replies up in memory.
TEST_F(FileRelayTest, UnreadRepliesDoNotPileUp) {
    // Freed memory is given back at once, so that the resident size shows
    // what the server holds.
    const char* old = std::getenv("ASAN_OPTIONS");
    const std::string saved = old ? old : "";
    setenv("ASAN_OPTIONS", (saved + ":quarantine_size_mb=0").c_str(), 1);
    startWith();
    if (old) setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else unsetenv("ASAN_OPTIONS");
    auto rssKb = [&] {
        const std::string status = kiv::test::readFile("/proc/" + std::to_string(m_server->pid()) + "/status");
        const auto pos = status.find("VmRSS:");
        return pos == std::string::npos ? 0L : std::stol(status.substr(pos + 6));
    };
    const int fd = connectLoopback(m_ftpPort, 4096);
    ASSERT_GE(fd, 0);
    const long before = rssKb();
    std::string noops;
    for (int i = 0; i < 10000; ++i) noops += "NOOP\r\n";
    std::size_t sent = 0;
    const auto start = std::chrono::steady_clock::now();
    auto lastProgress = start;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(6) &&
           std::chrono::steady_clock::now() - lastProgress < std::chrono::seconds(1)) {
        const ssize_t n = ::send(fd, noops.data(), noops.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            lastProgress = std::chrono::steady_clock::now();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    const long grown = rssKb() - before;
    ::close(fd);
    EXPECT_LT(grown, 12L * 1024) << sent / 6 << " commands sent";
}

TEST_F(FileRelayTest, UdpEchoAndInvitationRelay) {
    startWith();
    auto bob = signedIn("bob", "");
    auto alice = signedIn("alice", "");  // invitations are relayed only from where their sender is signed in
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
    // Owner records ("alice" in hex digits): of the two files, and of a file gone before.
    const std::string gone = "{33333333-2222-3333-4444-555555555555}";
    for (const std::string& n : {kept, delivered, gone})
        kiv::test::writeFile(m_home.path() + "/Files/." + n + ".owner-616c696365", "");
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
    for (const std::string& n : {kept, std::string("plain.txt"), std::string(".{hidden}"), std::string("{sub}"),
                                 "." + kept + ".owner-616c696365"})
        EXPECT_TRUE(fs::exists(m_home.path() + "/Files/" + n)) << n;
    for (const std::string& n : {delivered, gone})  // their records go with their files
        EXPECT_FALSE(fs::exists(m_home.path() + "/Files/." + n + ".owner-616c696365")) << n;
}

}  // namespace
