// The lab itself: the server sees each client at its router's outside
// address with the client's own port, the routers let in only what their
// inside opened, and two programs on one side reach each other directly.
// Datagrams are sent by small python3 programs run inside the namespaces.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "NetLab.h"
#include "ProtocolClient.h"
#include "ServerProcess.h"
#include "Wait.h"
#include "TestSupport.h"

namespace kiv::test {
namespace {

using Host = NetLab::Host;
using Side = NetLab::Side;

constexpr const char* kPython = "/usr/bin/python3";

// Inside the server's namespace every port is free: the defaults serve.
constexpr std::uint16_t kTcpPort = 7412;
constexpr std::uint16_t kFtpPort = 7416;
constexpr std::uint16_t kUdpPort = 7418;

// udp.py MODE PORT ...: one UDP socket bound to PORT on every address.
//   probe PORT HOST:PORT SECONDS   sends a "cserver" probe (again every half
//       second until the echo comes) and prints what the echo says;
//   listen PORT SECONDS [HOST:PORT] first sends "punch" to HOST:PORT, prints
//       "ready", waits for one datagram, prints it and answers "back";
//   call PORT HOST:PORT SECONDS    sends "hello" and prints the answer.
constexpr const char* kUdpScript = R"(import socket, struct, sys

def endpoint(text):
    host, port = text.rsplit(":", 1)
    return host, int(port)

def ctext(field):
    return field.split(b"\0", 1)[0].decode("ascii", "replace")

def say(text):
    print(text, flush=True)

def probe(s, to, seconds):
    header = bytes([7]) + b"cserver".ljust(11, b"\0") + struct.pack("<i", 69)
    body = bytearray(69)
    body[0:21] = bytes(range(1, 22))  # reserved: must come back unchanged
    body[21:21 + len(to[0])] = to[0].encode()
    sent = header + bytes(body)
    s.settimeout(0.5)
    for attempt in range(int(seconds * 2)):
        s.sendto(sent, to)
        try:
            echo, source = s.recvfrom(2048)
        except socket.timeout:
            continue
        say("echo of %d bytes from %s:%d, start kept %s, server %s, seen %s:%s" % (
            len(echo), source[0], source[1], echo[:58] == sent[:58], ctext(echo[37:58]), ctext(echo[58:79]),
            ctext(echo[79:85])))
        return 0
    say("no echo")
    return 1

def listen(s, seconds, punch):
    if punch:
        s.sendto(b"punch", endpoint(punch))
    say("ready")
    s.settimeout(seconds)
    try:
        data, source = s.recvfrom(2048)
    except socket.timeout:
        say("nothing")
        return 1
    say("got %s from %s:%d" % (data.decode("ascii", "replace"), source[0], source[1]))
    s.sendto(b"back", source)
    return 0

def call(s, to, seconds):
    s.sendto(b"hello", to)
    s.settimeout(seconds)
    try:
        data, source = s.recvfrom(2048)
    except OSError:  # the time ran out, or an error came back
        say("no answer")
        return 1
    say("answer %s from %s:%d" % (data.decode("ascii", "replace"), source[0], source[1]))
    return 0

mode, port = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", port))
if mode == "probe":
    sys.exit(probe(s, endpoint(sys.argv[3]), float(sys.argv[4])))
if mode == "listen":
    sys.exit(listen(s, float(sys.argv[3]), sys.argv[4] if len(sys.argv) > 4 else ""))
if mode == "call":
    sys.exit(call(s, endpoint(sys.argv[3]), float(sys.argv[4])))
sys.exit(2)
)";

std::string lastLine(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    const auto cut = t.rfind('\n');
    return cut == std::string::npos ? t : t.substr(cut + 1);
}

std::string at(const std::string& address, int port) {
    return address + ":" + std::to_string(port);
}

// Whether a process exists and has not ended (a zombie has ended).
bool alive(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Whether a process has entered the named network namespace.
bool inNamespace(pid_t pid, const std::string& name) {
    struct stat process {};
    struct stat named {};
    return ::stat(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), &process) == 0 &&
           ::stat(("/run/netns/" + name).c_str(), &named) == 0 && process.st_dev == named.st_dev &&
           process.st_ino == named.st_ino;
}

bool namespaceExists(const std::string& name) {
    return std::filesystem::exists("/run/netns/" + name);
}

class NetLabTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(NetLab::available(&why)) << why;
        ASSERT_EQ(::access(kPython, X_OK), 0) << kPython << " is missing";
        ASSERT_TRUE(m_lab.up(&why)) << why;
        writeFile(m_dir.file("udp.py"), kUdpScript);
    }

    NetLab::Outcome udp(Host host, const std::vector<std::string>& args) {
        std::vector<std::string> argv{kPython, m_dir.file("udp.py")};
        argv.insert(argv.end(), args.begin(), args.end());
        return m_lab.run(host, argv, 15000);
    }

    // One datagram exchange: a listener (that may punch first) and a caller.
    struct Exchange {
        std::string what;
        Host listener;
        int listenPort;
        std::string punchTo;  // empty: the listener sends nothing first
        int callPort;         // the caller runs on client A
        std::string callTo;
        std::string heard;     // the listener's last line
        std::string answered;  // the caller's last line
    };

    void check(const Exchange& e) {
        SCOPED_TRACE(e.what);
        const std::string log = m_dir.file("listener" + std::to_string(++m_listeners));
        std::vector<std::string> argv{kPython, m_dir.file("udp.py"), "listen", std::to_string(e.listenPort),
                                      "2"};
        if (!e.punchTo.empty()) argv.push_back(e.punchTo);
        ChildProcess& listener = m_lab.start(e.listener, argv, log);
        ASSERT_GT(listener.pid(), 0);
        ASSERT_TRUE(
            waitUntil([&] { return readFile(log + ".out").find("ready\n") != std::string::npos; }, 10000))
            << readFile(log + ".err");
        const NetLab::Outcome caller =
            udp(Host::ClientA, {"call", std::to_string(e.callPort), e.callTo, "1.5"});
        ASSERT_TRUE(waitUntil([&] { return !listener.running(); }, 10000));
        EXPECT_EQ(lastLine(readFile(log + ".out")), e.heard) << readFile(log + ".err");
        EXPECT_EQ(lastLine(caller.output), e.answered) << caller.output;
    }

    NetLab m_lab;
    TempDir m_dir;
    int m_listeners = 0;
};

TEST_F(NetLabTest, TheServerSeesEachClientAtItsRoutersOutsideAddressWithItsOwnPort) {
    TempDir home;
    ASSERT_EQ(runProgram({serverBinary(), "--seed-demo", "--home", home.path()}, home.file("seed.log")), 0);
    writeFile(home.file("config.ini"),
              "[Server Info]\ntcpServer=" + std::to_string(kTcpPort) +
                  "\nftpServer=" + std::to_string(kFtpPort) + "\nudpServer=" + std::to_string(kUdpPort) +
                  "\nAddresses=" + m_lab.serverAddress(Side::A) + "," + m_lab.serverAddress(Side::B) + "\n");
    ChildProcess& server =
        m_lab.start(Host::Server, {serverBinary(), "--headless", "--home", home.path()}, home.file("server"));
    ASSERT_TRUE(waitUntil(
        [&] {
            return !server.running() ||
                   m_lab.canConnect(Host::Server, m_lab.serverAddress(Side::A), kTcpPort);
        },
        30000));
    ASSERT_TRUE(server.running()) << readFile(home.file("server.err"));

    for (Side side : {Side::A, Side::B}) {
        const std::string to = at(m_lab.serverAddress(side), kUdpPort);
        SCOPED_TRACE(to);
        const NetLab::Outcome probe = udp(NetLab::client(side), {"probe", "1974", to, "5"});
        EXPECT_EQ(lastLine(probe.output), "echo of 85 bytes from " + to + ", start kept True, server " +
                                              m_lab.serverAddress(side) + ", seen " +
                                              at(m_lab.translatedAddress(side), 1974));
    }
}

TEST_F(NetLabTest, ARouterLetsInOnlyWhatItsInsideOpened) {
    const std::string fromA = m_lab.translatedAddress(Side::A);
    const std::string toB = m_lab.translatedAddress(Side::B);
    const Exchange cases[] = {
        {"the other side's own address has no route", Host::ClientB, 1976, "", 1976,
         at(m_lab.clientAddress(Side::B), 1976), "nothing", "no answer"},
        {"the other side's router takes nothing its client did not ask for", Host::ClientB, 1977, "", 1977,
         at(toB, 1977), "nothing", "no answer"},
        {"through the hole the other side punched, both ways, ports kept", Host::ClientB, 1974,
         at(fromA, 1974), 1974, at(toB, 1974), "got hello from " + at(fromA, 1974),
         "answer back from " + at(toB, 1974)},
    };
    for (const Exchange& e : cases) check(e);
}

TEST_F(NetLabTest, TwoProgramsOnOneSideReachEachOtherDirectly) {
    const std::string a = m_lab.clientAddress(Side::A);
    check({"same side", Host::ClientA, 1974, "", 1975, at(a, 1974), "got hello from " + at(a, 1975),
           "answer back from " + at(a, 1974)});
}

// The lab leaves nothing behind: its namespaces, the processes it started,
// processes that commands left running in its namespaces, and the
// namespaces of a run whose process ended without cleaning up.
TEST(NetLabTeardown, RemovesItsOwnAndAnEndedRunsNamespacesAndProcesses) {
    std::string why;
    ASSERT_TRUE(NetLab::available(&why)) << why;
    TempDir dir;

    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    const std::string stale = "kivlab" + std::to_string(ended) + "-0-s";
    ASSERT_EQ(runProgram({"/bin/sh", "-c", "ip netns add " + stale}), 0);
    ChildProcess staleProcess;
    ASSERT_TRUE(staleProcess.start({"/bin/sh", "-c", "exec ip netns exec " + stale + " sleep 60"},
                                   dir.file("stale")));
    // Inside before the lab looks, as a server of an ended run would be.
    ASSERT_TRUE(waitUntil([&] { return inNamespace(staleProcess.pid(), stale); }, 5000));

    std::vector<std::string> names;
    pid_t started = -1;
    pid_t leftBehind = -1;
    {
        NetLab lab;
        ASSERT_TRUE(lab.up(&why)) << why;
        EXPECT_FALSE(namespaceExists(stale));
        EXPECT_TRUE(waitUntil([&] { return !staleProcess.running(); }, 5000));

        for (Host host : {Host::Server, Host::RouterA, Host::RouterB, Host::ClientA, Host::ClientB}) {
            names.push_back(lab.nsName(host));
            EXPECT_TRUE(namespaceExists(names.back())) << names.back();
        }
        started = lab.start(Host::ClientA, {"sleep", "60"}, dir.file("sleep")).pid();
        const NetLab::Outcome spawned =
            lab.run(Host::ClientB, {"sh", "-c", "sleep 60 >/dev/null 2>&1 & echo $!"});
        leftBehind = static_cast<pid_t>(std::stol(spawned.output));
        ASSERT_TRUE(alive(started));
        ASSERT_TRUE(alive(leftBehind));
    }
    for (const std::string& name : names) EXPECT_FALSE(namespaceExists(name)) << name;
    EXPECT_FALSE(alive(started));
    EXPECT_TRUE(waitUntil([&] { return !alive(leftBehind); }, 5000));
}

}  // namespace
}  // namespace kiv::test
