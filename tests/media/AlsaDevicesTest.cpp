// Capture and playback through ALSA with no sound card: "mic" reads a file
// (as fast as it is asked), "spk" writes one (see MediaTestSupport.h).
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include "MediaTestSupport.h"
#include "client/media/AudioCapture.h"
#include "client/media/AudioPlayback.h"
#include "client/media/AudioSystem.h"
#include "client/media/VoiceChannel.h"
#include "common/Datagrams.h"

namespace kiv::media {
namespace {

using test::AlsaTestConfig;
using test::spin;
using test::waitFor;

// Bytes that differ from buffer to buffer, so that order is visible.
QByteArray pattern(int bytes, int seed) {
    QByteArray out(bytes, '\0');
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<char>((i * 31 + seed * 17 + i / 160) & 0xff);
    return out;
}

class AlsaDevicesTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(test::writeFile(AlsaTestConfig::instance().micInput(), pattern(16000 * 3, 1)));
    }
    AudioSystem m_system{QStringLiteral("mic"), QStringLiteral("spk")};
};

// A recording collected on the GUI thread.
struct Recording {
    QByteArray bytes;
    std::vector<int> sizes;
    QElapsedTimer sinceOpen;
    qint64 hundredthAt = -1;
    AudioCapture::DataHandler handler() {
        return [this](const QByteArray& data) {
            bytes += data;
            sizes.push_back(static_cast<int>(data.size()));
            if (sizes.size() == 100) hundredthAt = sinceOpen.elapsed();
        };
    }
};

TEST_F(AlsaDevicesTest, CaptureDeliversTheRecordedBytesInOrderInRealTime) {
    AudioCapture capture(m_system);
    Recording rec;
    capture.setDataHandler(rec.handler());
    rec.sinceOpen.start();
    ASSERT_TRUE(capture.open(&kVoiceFormat, 0));
    ASSERT_TRUE(waitFor([&] { return rec.sizes.size() >= 100; }, 5000));
    capture.close();

    EXPECT_EQ(rec.sizes, std::vector<int>(rec.sizes.size(), 160));
    EXPECT_EQ(rec.bytes, pattern(16000 * 3, 1).left(rec.bytes.size()));
    // One second of sound takes one second: never sooner, and not much later
    // (a loaded machine with sanitizers may lag behind a little).
    EXPECT_GE(rec.hundredthAt, 1000);
    EXPECT_LE(rec.hundredthAt, 1600);
}

TEST_F(AlsaDevicesTest, OneCaptureAtATimePerSystem) {
    AudioCapture first(m_system), second(m_system);
    int firstBuffers = 0;
    first.setDataHandler([&](const QByteArray&) { ++firstBuffers; });
    ASSERT_TRUE(first.open(&kVoiceFormat, 0));
    EXPECT_FALSE(second.open(&kVoiceFormat, 0));
    EXPECT_FALSE(first.open(&kVoiceFormat, 0)) << "open twice without close";
    const int before = firstBuffers;
    EXPECT_TRUE(waitFor([&] { return firstBuffers >= before + 5; }, 2000)) << "the first keeps recording";

    // Another client program in the same process has its own place.
    AudioSystem otherProgram(QStringLiteral("mic"), QStringLiteral("spk"));
    AudioCapture other(otherProgram);
    EXPECT_TRUE(other.open(&kVoiceFormat, 0));

    first.close();
    first.close();  // nothing happens
    EXPECT_TRUE(second.open(&kVoiceFormat, 0));
}

TEST_F(AlsaDevicesTest, CaptureOpenRefusesWhatItCannotRecord) {
    AudioCapture capture(m_system);
    AudioFormat stereo = kVoiceFormat;
    stereo.channels = 2;
    EXPECT_FALSE(capture.open(nullptr, 0));
    EXPECT_FALSE(capture.open(&stereo, 0));
    EXPECT_FALSE(capture.open(&kVoiceFormat, 1000)) << "no such device";
    AudioSystem missing(QStringLiteral("no_such_pcm"));
    AudioCapture onMissing(missing);
    EXPECT_FALSE(onMissing.open(&kVoiceFormat, 0));
    // A failed open leaves the place free.
    EXPECT_TRUE(capture.open(&kVoiceFormat, 0));
    EXPECT_FALSE(missing.captureOpen());
}

// Buffers the worker had handed over but the GUI thread had not yet taken
// are not delivered once close() has returned; a new open delivers again.
TEST_F(AlsaDevicesTest, NoDataAfterClose) {
    AudioCapture capture(m_system);
    int buffers = 0;
    capture.setDataHandler([&](const QByteArray&) { ++buffers; });
    ASSERT_TRUE(capture.open(&kVoiceFormat, 0));
    ASSERT_TRUE(waitFor([&] { return buffers > 0; }, 2000));
    // This thread sleeps on purpose: the worker posts about six buffers
    // meanwhile, handed over but not yet taken, which close() must drop.
    QThread::msleep(60);
    const int atClose = buffers;
    capture.close();
    spin(100);
    EXPECT_EQ(buffers, atClose);

    ASSERT_TRUE(capture.open(&kVoiceFormat, 0));
    EXPECT_TRUE(waitFor([&] { return buffers > atClose; }, 2000));
}

TEST_F(AlsaDevicesTest, BufferSizeTakesOnlyPositiveValuesAndBuffersStay160Bytes) {
    AudioCapture capture(m_system);
    EXPECT_EQ(capture.bufferSize(), 160);
    for (int refused : {0, -1}) {
        capture.setBufferSize(refused);
        EXPECT_EQ(capture.bufferSize(), 160);
    }
    capture.setBufferSize(4000);
    EXPECT_EQ(capture.bufferSize(), 4000);
    std::vector<int> sizes;
    capture.setDataHandler([&](const QByteArray& d) { sizes.push_back(static_cast<int>(d.size())); });
    ASSERT_TRUE(capture.open(&kVoiceFormat, 0));
    ASSERT_TRUE(waitFor([&] { return sizes.size() >= 3; }, 2000));
    capture.close();
    EXPECT_EQ(sizes, std::vector<int>(sizes.size(), 160));
}

TEST_F(AlsaDevicesTest, PlaybackWritesTheBytesInOrderAndReportsEachBuffer) {
    AudioPlayback playback(m_system);
    int done = 0;
    playback.setDoneHandler([&] { ++done; });
    ASSERT_TRUE(playback.open(&kVoiceFormat, 0));
    QByteArray played;
    for (int i = 0; i < 5; ++i) {
        const QByteArray buffer = pattern(960, i + 10);
        playback.play(buffer.constData(), static_cast<int>(buffer.size()));
        played += buffer;
    }
    ASSERT_TRUE(waitFor([&] { return done == 5; }, 3000));
    playback.close();
    spin(50);
    EXPECT_EQ(done, 5);
    EXPECT_EQ(test::readFile(AlsaTestConfig::instance().speakerOutput()), played);
}

// Buffers finish by their play time even though the file plugin takes them
// at once; close() returns the ones still queued, and each of those still
// raises done, once.
TEST_F(AlsaDevicesTest, PlaybackIsPacedAndCloseReturnsWhatIsQueued) {
    AudioPlayback playback(m_system);
    int done = 0;
    playback.setDoneHandler([&] { ++done; });
    ASSERT_TRUE(playback.open(&kVoiceFormat, 0));
    const QByteArray buffer = pattern(960, 3);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 12; ++i) playback.play(buffer.constData(), 960);
    ASSERT_TRUE(waitFor([&] { return done == 12; }, 5000));
    EXPECT_GE(timer.elapsed(), 700) << "12 × 60 ms of sound";

    for (int i = 0; i < 12; ++i) playback.play(buffer.constData(), 960);
    spin(150);
    EXPECT_LT(done, 24);
    playback.close();
    spin(100);
    EXPECT_EQ(done, 24);
    playback.close();
    playback.play(buffer.constData(), 960);  // not open: nothing
    spin(100);
    EXPECT_EQ(done, 24);
}

TEST_F(AlsaDevicesTest, OnePlaybackAtATimePerSystem) {
    AudioPlayback first(m_system), second(m_system);
    EXPECT_FALSE(first.open(nullptr, 0));
    ASSERT_TRUE(first.open(&kVoiceFormat, 0));
    EXPECT_FALSE(second.open(&kVoiceFormat, 0));
    first.close();
    EXPECT_TRUE(second.open(&kVoiceFormat, 0));
}

TEST_F(AlsaDevicesTest, DeviceZeroIsTheConfiguredDefault) {
    for (QStringList devices : {m_system.captureDevices(), m_system.playbackDevices()}) {
        ASSERT_FALSE(devices.isEmpty());
        EXPECT_EQ(devices.removeDuplicates(), 0);
    }
    EXPECT_EQ(m_system.captureDevices().front(), "mic");
    EXPECT_EQ(m_system.playbackDevices().front(), "spk");
    EXPECT_EQ(m_system.capturePcmName(0), "mic");
    EXPECT_EQ(m_system.playbackPcmName(0), "spk");
    EXPECT_EQ(m_system.capturePcmName(-1), "");
    EXPECT_EQ(m_system.playbackPcmName(static_cast<int>(m_system.playbackDevices().size())), "");
    EXPECT_EQ(AudioSystem().capturePcmName(0), "default");
}

// A call on one machine: the microphone's sound through capture, one voice
// channel, the datagram bytes, a second voice channel and playback, with the
// playback's done reports keeping the queue count, as a conversation wires it.
TEST_F(AlsaDevicesTest, ACallCarriesSoundFromMicrophoneToSpeaker) {
    const auto sound = test::tone(1000, 8000 * 2);
    ASSERT_TRUE(test::writeFile(AlsaTestConfig::instance().micInput(), test::toBytes(sound)));
    AudioCapture capture(m_system);
    AudioPlayback playback(m_system);
    VoiceChannel receiver("{A}", common::CodePage::utf8(), {});
    VoiceChannel sender("{A}", common::CodePage::utf8(), [&](const QByteArray& d) {
        const auto parsed = common::parseDatagram(
            {reinterpret_cast<const std::uint8_t*>(d.constData()), static_cast<std::size_t>(d.size())},
            common::Side::Client);
        ASSERT_TRUE(parsed);
        receiver.received(std::get<common::AudioDatagram>(*parsed), &playback);
    });
    capture.setDataHandler([&](const QByteArray& pcm) { sender.captured(pcm); });
    playback.setDoneHandler([&] { receiver.playbackDone(); });
    ASSERT_TRUE(playback.open(&kVoiceFormat, 0));
    ASSERT_TRUE(capture.open(&kVoiceFormat, 0));
    ASSERT_TRUE(waitFor([&] { return sender.counters().sent >= 10; }, 3000));
    capture.close();
    ASSERT_TRUE(waitFor([&] { return receiver.queued() == 0; }, 3000));
    playback.close();

    EXPECT_EQ(receiver.counters().played, sender.counters().sent)
        << "one or two buffers queued at most: none dropped";
    const auto heard = test::toSamples(test::readFile(AlsaTestConfig::instance().speakerOutput()));
    ASSERT_EQ(heard.size(), sender.counters().sent * 480);
    EXPECT_NEAR(test::decibels(test::energyAt(heard, 1000, 800) /
                               test::energyAt(sound, 1000, 800, heard.size() - 800)),
                0.0, 2.0);
}

}  // namespace
}  // namespace kiv::media
