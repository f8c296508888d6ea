// The exchange with a SOCKS proxy without a socket: what the client sends,
// and where each proxy answer, cut at any byte, leads.
#include <gtest/gtest.h>

#include <vector>

#include "ClientTestSupport.h"
#include "client/core/SocksHandshake.h"

namespace kiv::client {

[[maybe_unused]] static void PrintTo(SocksHandshake::Status s, std::ostream* os) {
    *os << (s == SocksHandshake::Status::Running ? "Running"
            : s == SocksHandshake::Status::Done  ? "Done"
                                                 : "Failed");
}

namespace {

using Status = SocksHandshake::Status;
using Version = ProxySettings::Version;

QByteArray hex(const char* h) {
    return QByteArray::fromHex(h);
}

// What a run of the exchange produced.
struct Result {
    QByteArray sent;
    Status status = Status::Running;
    QString failure;
    QByteArray remainder;
};

// Feeds `replies` cut before each offset in `cuts`, sending whatever the
// exchange has after each piece, as the connection does.
Result run(const ProxySettings& proxy, const QString& host, const QByteArray& replies,
           const std::vector<int>& cuts) {
    SocksHandshake h(proxy, host, 7412);
    Result r;
    r.sent = h.takeOutgoing();
    int pos = 0;
    auto feedTo = [&](int end) {
        if (end > pos) h.feed(replies.mid(pos, end - pos));
        r.sent += h.takeOutgoing();
        pos = end;
    };
    for (int c : cuts) feedTo(c);
    feedTo(static_cast<int>(replies.size()));
    r.status = h.status();
    r.failure = h.failure();
    r.remainder = h.takeRemainder();
    return r;
}

struct Case {
    const char* name;
    Version version;
    QString user;
    QString password;
    QString host;
    QByteArray sent;     // all the client sends, in order
    QByteArray replies;  // all the proxy sends, with the server's first bytes behind it
    Status outcome;
    QByteArray remainder;  // Done: the server's bytes
    QString failure;       // Failed: why
};

const QString kName = "chat.example.org";
const QByteArray kRequestByAddress = hex("050100017f0000011cf4");
const QByteArray kRequestByName = hex("0501000310") + kName.toUtf8() + hex("1cf4");
const QByteArray kReplyIpv4 = hex("050000017f0000019c40");
const QByteArray kServerBytes = hex("0005616c697665");  // the server's stream begins right behind the reply

std::vector<Case> cases() {
    const QByteArray socks4ByAddress = hex("04011cf47f000001") + "kiv" + hex("00");
    return {
        // Success.
        {"socks5, no authentication, address", Version::Socks5, "", "", "127.0.0.1",
         hex("050100") + kRequestByAddress, hex("0500") + kReplyIpv4 + kServerBytes, Status::Done,
         kServerBytes, ""},
        {"socks5, host name, named reply", Version::Socks5, "   ", "", kName, hex("050100") + kRequestByName,
         hex("0500") + hex("050000030570726f78790050"), Status::Done, "", ""},
        {"socks5, user and password, IPv6 reply", Version::Socks5, " kiv ", "s3cret", "127.0.0.1",
         hex("05020002") + hex("01036b697606733363726574") + kRequestByAddress,
         hex("0502") + hex("0100") + hex("05000004000000000000000000000000000000011f90") + "xy", Status::Done,
         "xy", ""},
        {"socks5, user offered, none needed", Version::Socks5, "kiv", "s3cret", "127.0.0.1",
         hex("05020002") + kRequestByAddress, hex("0500") + kReplyIpv4, Status::Done, "", ""},
        {"socks4, address", Version::Socks4, "kiv", "", "127.0.0.1", socks4ByAddress,
         hex("005a000000000000") + kServerBytes, Status::Done, kServerBytes, ""},
        {"socks4a, host name", Version::Socks4A, "", "", "localhost",
         hex("04011cf40000000100") + "localhost" + hex("00"), hex("005a000000000000"), Status::Done, "", ""},
        {"socks4a, address", Version::Socks4A, "kiv", "", "127.0.0.1", socks4ByAddress,
         hex("005a000000000000"), Status::Done, "", ""},
        // Refusals.
        {"socks4 refused", Version::Socks4, "kiv", "", "127.0.0.1", socks4ByAddress, hex("005b000000000000"),
         Status::Failed, "", "the SOCKS 4 proxy refused the connection (code 91)"},
        {"socks4 with a name", Version::Socks4, "", "", kName, "", "", Status::Failed, "",
         "the server name \"chat.example.org\" has no IPv4 address"},
        {"socks5, no acceptable method", Version::Socks5, "", "", "127.0.0.1", hex("050100"), hex("05ff"),
         Status::Failed, "", "the SOCKS 5 proxy accepts none of our authentication methods"},
        {"socks5, password asked without a user", Version::Socks5, "", "", "127.0.0.1", hex("050100"),
         hex("0502"), Status::Failed, "", "the SOCKS 5 proxy accepts none of our authentication methods"},
        {"socks5, password rejected", Version::Socks5, "kiv", "wrong", "127.0.0.1",
         hex("05020002") + hex("01036b697605") + "wrong", hex("0502") + hex("0101"), Status::Failed, "",
         "the SOCKS 5 proxy rejected the user name or password"},
        {"socks5 general failure", Version::Socks5, "", "", "127.0.0.1", hex("050100") + kRequestByAddress,
         hex("0500") + hex("050100017f0000019c40"), Status::Failed, "",
         "the SOCKS 5 proxy could not connect: general SOCKS server failure"},
        {"socks5 connection refused, bytes behind ignored", Version::Socks5, "", "", "127.0.0.1",
         hex("050100") + kRequestByAddress, hex("0500") + hex("050500017f0000019c40") + kServerBytes,
         Status::Failed, "", "the SOCKS 5 proxy could not connect: connection refused"},
        {"socks5 address type not supported", Version::Socks5, "", "", kName, hex("050100") + kRequestByName,
         hex("0500") + hex("05080001000000000000"), Status::Failed, "",
         "the SOCKS 5 proxy could not connect: address type not supported"},
        {"socks5 unknown reply code", Version::Socks5, "", "", "127.0.0.1", hex("050100") + kRequestByAddress,
         hex("0500") + hex("052a0001000000000000"), Status::Failed, "",
         "the SOCKS 5 proxy could not connect: SOCKS reply 42"},
        {"socks5 unknown address type", Version::Socks5, "", "", "127.0.0.1",
         hex("050100") + kRequestByAddress, hex("0500") + hex("05000007000000000000"), Status::Failed, "",
         "unreadable SOCKS 5 reply"},
        {"socks5 name too long", Version::Socks5, "", "", QString(256, 'a'), hex("050100"), hex("0500"),
         Status::Failed, "", "the server name cannot be sent to the proxy"},
        // Answers in another version: not a proxy of the kind chosen.
        {"socks4 reply version", Version::Socks4, "kiv", "", "127.0.0.1", socks4ByAddress,
         hex("045a000000000000"), Status::Failed, "", "the proxy does not answer as a SOCKS 4 proxy"},
        {"socks5 method version", Version::Socks5, "", "", "127.0.0.1", hex("050100"), hex("0400"),
         Status::Failed, "", "the proxy does not answer as a SOCKS 5 proxy"},
        {"socks5 reply version", Version::Socks5, "", "", "127.0.0.1", hex("050100") + kRequestByAddress,
         hex("0500") + hex("040000017f0000019c40"), Status::Failed, "",
         "the proxy does not answer as a SOCKS 5 proxy"},
        // Replies that stop short: the exchange waits and takes nothing as an answer.
        {"socks4 reply cut", Version::Socks4, "kiv", "", "127.0.0.1", socks4ByAddress, hex("005a0000000000"),
         Status::Running, "", ""},
        {"socks5 reply cut", Version::Socks5, "", "", "127.0.0.1", hex("050100") + kRequestByAddress,
         hex("0500") + hex("050000017f0000019c"), Status::Running, "", ""},
        {"socks5 named reply cut", Version::Socks5, "", "", kName, hex("050100") + kRequestByName,
         hex("0500") + hex("050000030570726f787900"), Status::Running, "", ""},
    };
}

void expectOutcome(const Case& k, const Result& r, const std::string& how) {
    SCOPED_TRACE(std::string(k.name) + ", " + how);
    EXPECT_EQ(r.sent.toHex().toStdString(), k.sent.toHex().toStdString());
    EXPECT_EQ(r.status, k.outcome);
    EXPECT_EQ(r.failure, k.failure);
    EXPECT_EQ(r.remainder.toHex().toStdString(), k.remainder.toHex().toStdString());
}

TEST(SocksHandshakeTest, EveryAnswerCutAnywhereLeadsToTheSameOutcome) {
    for (const Case& k : cases()) {
        ProxySettings proxy;
        proxy.use = true;
        proxy.version = k.version;
        proxy.user = k.user;
        proxy.password = k.password;
        const int n = static_cast<int>(k.replies.size());
        expectOutcome(k, run(proxy, k.host, k.replies, {}), "whole");
        std::vector<int> everyByte;
        for (int i = 1; i < n; ++i) everyByte.push_back(i);
        expectOutcome(k, run(proxy, k.host, k.replies, everyByte), "byte by byte");
        for (int i = 1; i < n; ++i)
            expectOutcome(k, run(proxy, k.host, k.replies, {i}), "cut at " + std::to_string(i));
    }
}

TEST(SocksHandshakeTest, OnlySocks4NeedsTheClientToLookTheNameUp) {
    struct {
        Version version;
        const char* host;
        bool lookup;
    } const table[] = {{Version::Socks4, "chat.example.org", true},
                       {Version::Socks4, "127.0.0.1", false},
                       {Version::Socks4, "::1", true},
                       {Version::Socks4A, "chat.example.org", false},
                       {Version::Socks5, "chat.example.org", false}};
    for (const auto& t : table) {
        ProxySettings proxy;
        proxy.version = t.version;
        EXPECT_EQ(SocksHandshake::needsAddressLookup(proxy, t.host), t.lookup) << t.host;
    }
}

}  // namespace
}  // namespace kiv::client
