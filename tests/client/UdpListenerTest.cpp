#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <memory>
#include <random>
#include <vector>

#include "ClientTestSupport.h"
#include "common/SessionRecords.h"

namespace kiv::client {
namespace {

// Eleven consecutive UDP ports that are free right now, as the first of them.
quint16 freeUdpRange() {
    std::mt19937 rng(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const quint16 first = static_cast<quint16>(30000 + rng() % 20000);
        bool free = true;
        for (quint16 p = first; p < first + 11 && free; ++p) {
            QUdpSocket s;
            free = s.bind(QHostAddress::AnyIPv4, p, QAbstractSocket::DontShareAddress);
        }
        if (free) return first;
    }
    return 0;
}

std::unique_ptr<ClientCore> client(test::TempDir& home, quint16 first) {
    ClientOptions o;
    o.home = QString::fromStdString(home.path());
    ClientCore::Platform p;
    p.udpFirstPort = first;
    p.udpLastPort = static_cast<quint16>(first + 10);
    return std::make_unique<ClientCore>(o, std::move(p));
}

TEST(UdpListenerTest, TakesTheFirstFreePortOfTheRangeOrReportsFailure) {
    EXPECT_EQ(ClientCore::Platform{}.udpFirstPort, 1974);
    EXPECT_EQ(ClientCore::Platform{}.udpLastPort, 1984);
    const quint16 first = freeUdpRange();
    ASSERT_NE(first, 0);
    std::vector<std::unique_ptr<QUdpSocket>> taken;
    for (quint16 p = first; p < first + 10; ++p) {
        taken.push_back(std::make_unique<QUdpSocket>());
        ASSERT_TRUE(taken.back()->bind(QHostAddress::AnyIPv4, p));  // other programs, sharing allowed
    }
    test::TempDir home1, home2;
    auto last = client(home1, first);
    ASSERT_TRUE(last->create());
    EXPECT_TRUE(last->udp().isStarted());
    EXPECT_EQ(last->udp().localPort(), first + 10);
    // All eleven taken: the client still starts, without UDP.
    auto none = client(home2, first);
    ASSERT_TRUE(none->create());
    EXPECT_FALSE(none->udp().isStarted());
}

// Only numeric IPv4 addresses and the server's own name are sent to; the
// name is looked up in the background, so that no address a peer supplies
// can make the client wait on a look-up.
TEST(UdpListenerTest, SendsToNumbersAndToTheServersNameLookedUpInTheBackground) {
    const quint16 first = freeUdpRange();
    ASSERT_NE(first, 0);
    test::TempDir home;
    auto c = client(home, first);
    ASSERT_TRUE(c->create());
    UdpChannel& udp = c->udp();
    QUdpSocket server;
    ASSERT_TRUE(server.bind(QHostAddress::LocalHost, 0));
    QStringList received;
    QObject::connect(&server, &QUdpSocket::readyRead, [&] {
        while (server.hasPendingDatagrams()) received << QString::fromLatin1(server.receiveDatagram().data());
    });

    EXPECT_FALSE(udp.send("localhost", server.localPort(), "from a peer's name"));
    EXPECT_TRUE(udp.send("127.0.0.1", server.localPort(), "numeric"));
    udp.setServerName("localhost");
    EXPECT_TRUE(udp.send("localhost", server.localPort(), "before the answer"));
    ASSERT_TRUE(test::waitFor([&] { return received.size() == 2; }));
    EXPECT_TRUE(udp.send("LocalHost", server.localPort(), "after the answer"));
    ASSERT_TRUE(test::waitFor([&] { return received.size() == 3; }));
    EXPECT_EQ(received, (QStringList{"numeric", "before the answer", "after the answer"}));
    EXPECT_FALSE(udp.send("other.name", server.localPort(), "x"));
}

TEST(SoundTest, PlaysExistingFilesOnlyAndNamesThemUnderTheProgramFolder) {
    test::TestClient c(false);
    ASSERT_TRUE(c.core->create());
    c.core->sounds().play("Sound/Online.wav");
    EXPECT_TRUE(c.sounds->isEmpty());
    std::filesystem::create_directories(c.home.path() + "/Sound");
    test::writeFile(c.home.path() + "/Sound/Online.wav", "RIFF");
    c.core->sounds().play("Sound/Online.wav");
    EXPECT_EQ(*c.sounds, QStringList{QString::fromStdString(c.home.path() + "/Sound/Online.wav")});
    // The real player with no sound device is silent and does not fail.
    AlsaSoundPlayer().play(QString::fromStdString(c.home.path() + "/Sound/Online.wav"));
}

TEST(SoundTest, ABurstOfOneSoundReachesThePlayerOnceASecond) {
    test::TestClient c;
    ASSERT_TRUE(c.core->create());
    qint64 now = 0;
    c.core->sounds().setClock([&now] { return now; });
    // 300 contacts sign in at once (a server restart): one sign-in sound.
    QStringList lines{test::directoryLine("me", "1", "Sales")};
    for (int i = 0; i < 300; ++i) lines << test::directoryLine(QString("u%1").arg(i), "1", "Sales");
    test::signInWithoutServer(*c.core, "me", lines);
    c.sounds->clear();
    for (int i = 0; i < 300; ++i)
        c.core->router().route(
            test::rawRecord(common::StatusRecord{"u" + std::to_string(i), "Online"}.encode()));
    const QString online = QString::fromStdString(c.home.path() + "/Sound/Online.wav");
    const QString offline = QString::fromStdString(c.home.path() + "/Sound/Offline.wav");
    EXPECT_EQ(*c.sounds, QStringList{online});
    // Another sound is not held back by it; the same one is, for a second.
    c.core->sounds().play("Sound/Offline.wav");
    now = SoundEffects::kSameSoundGapMs - 1;
    c.core->sounds().play("Sound/Online.wav");
    EXPECT_EQ(*c.sounds, (QStringList{online, offline}));
    now = SoundEffects::kSameSoundGapMs;
    c.core->sounds().play("Sound/Online.wav");
    EXPECT_EQ(*c.sounds, (QStringList{online, offline, online}));
}

TEST(SoundTest, AtMostTwoPlayersRunAtOnce) {
    test::TempDir dir;
    // A stand-in player that takes its time; the path is its first argument.
    AlsaSoundPlayer player({"sh", "-c", "sleep 30", "player"});
    for (int i = 0; i < 10; ++i) player.play(QString::fromStdString(dir.path() + "/a.wav"));
    EXPECT_EQ(player.playing(), AlsaSoundPlayer::kMaxPlaying);
    // A player that ends frees its place.
    AlsaSoundPlayer quick({"true"});
    quick.play("a.wav");
    EXPECT_EQ(quick.playing(), 1);
    EXPECT_TRUE(test::waitFor([&] { return quick.playing() == 0; }));
    quick.play("a.wav");
    quick.play("b.wav");
    EXPECT_EQ(quick.playing(), 2);
}

}  // namespace
}  // namespace kiv::client
