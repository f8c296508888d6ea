// The set-up wizard's sound test on sound devices without a sound card:
// "mic" records a file, "spk" writes what it plays into one (ALSA's file
// plugin, configured in main() before the first ALSA call of the process,
// since alsa-lib keeps the configuration it read first).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>

#include "ClientTestSupport.h"
#include "MediaTestSupport.h"
#include "WizardTestSupport.h"
#include "client/media/AudioCapture.h"
#include "client/media/AudioPlayback.h"
#include "client/media/AudioSystem.h"
#include "client/ui/LevelMeter.h"
#include "client/ui/SoundCheck.h"
#include "client/ui/TuningWizard.h"

namespace kiv::client {
namespace {

using media::test::AlsaTestConfig;
using media::test::decibels;
using media::test::energyAt;
using media::test::tone;
using test::waitFor;

constexpr int kVoiceAmplitude = 12000;
constexpr int kMelodyAmplitude = 6000;

// A wave file of `samples` in the voice format.
QByteArray voiceWave(const std::vector<std::int16_t>& samples) {
    const QByteArray pcm = media::test::toBytes(samples);
    QByteArray out("RIFF");
    const auto put = [&out](quint32 v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.append(char((v >> (8 * i)) & 0xFF));
    };
    put(36 + pcm.size(), 4);
    out.append("WAVEfmt ");
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(8000, 4);
    put(16000, 4);
    put(2, 2);
    put(16, 2);
    out.append("data");
    put(pcm.size(), 4);
    return out + pcm;
}

// What the speakers played so far.
std::vector<std::int16_t> played() {
    const QByteArray bytes = media::test::readFile(AlsaTestConfig::instance().speakerOutput());
    if (bytes.isEmpty()) return {};
    return media::test::toSamples(bytes);
}

// Relative energy (dB against a full tone of `amplitude`) at `hz` in the
// samples from..from + count.
double level(const std::vector<std::int16_t>& s, double hz, double amplitude, std::size_t from,
             std::size_t count) {
    return decibels(energyAt(s, hz, from, count) / (amplitude * amplitude / 4));
}

class WizardSoundTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(c.core->create());
        // Ten seconds of a 1 kHz voice.
        ASSERT_TRUE(media::test::writeFile(AlsaTestConfig::instance().micInput(),
                                           media::test::toBytes(tone(1000, 80000, kVoiceAmplitude))));
        // A test sound of 0.3 s at 440 Hz, so that a second holds three rounds.
        ASSERT_TRUE(QDir().mkpath(c.core->programFolder() + "Sound"));
        ASSERT_TRUE(media::test::writeFile((c.core->programFolder() + "Sound/TestSnd.wav").toStdString(),
                                           voiceWave(tone(440, 2400, kMelodyAmplitude))));
    }
    std::unique_ptr<TuningWizard> open() {
        auto p = test::fakeCameras({}, std::make_shared<test::CameraLog>());
        return std::make_unique<TuningWizard>(
            TuningWizard::Services{audio, c.core->settings(), c.core->texts(), c.core->programFolder()},
            std::move(p));
    }

    test::TestClient c{
        false, std::make_unique<test::RecordingCallAudio>(std::make_shared<test::RecordingCallAudio::Log>())};
    media::AudioSystem audio{"mic", "spk"};
};

TEST_F(WizardSoundTest, TheSpeakerPageLoopsTheMicrophoneToTheSpeakersAndMetersIt) {
    auto w = open();
    w->next();
    w->next();
    ASSERT_EQ(w->pages->currentIndex(), TuningWizard::kSpeakerPage);
    ASSERT_TRUE(w->soundCheck().microphoneOpen());
    ASSERT_TRUE(w->soundCheck().speakersOpen());
    ASSERT_TRUE(waitFor([&] { return played().size() >= 8000; }, 5000)) << "a second of loop-back";
    // The loudest sample of the tone: 12000 draws 12 segments.
    EXPECT_EQ(w->levelMeter->level() / LevelMeter::kStep, kVoiceAmplitude / LevelMeter::kStep);
    const auto voice = played();
    EXPECT_NEAR(level(voice, 1000, kVoiceAmplitude, 0, 8000), 0, 1);

    // The test sound joins the voice and repeats until pressed again.
    w->testSoundButton->click();
    test::spin(1200);
    w->testSoundButton->click();
    test::spin(800);
    // Cancel closes the devices.
    w->cancelButton->click();
    EXPECT_FALSE(audio.captureOpen());
    EXPECT_FALSE(audio.playbackOpen());

    // Closed, the speakers' file holds all that was played. In blocks of
    // 100 ms: the voice throughout, the test sound in one stretch of at
    // least three rounds, with voice alone before and after it.
    const auto all = played();
    const std::size_t blocks = all.size() / 800;
    ASSERT_GE(blocks, 25u);
    QString melody;
    for (std::size_t b = 0; b < blocks; ++b) {
        EXPECT_NEAR(level(all, 1000, kVoiceAmplitude, b * 800, 800), 0, 1) << "block " << b;
        const double tune = level(all, 440, kMelodyAmplitude, b * 800, 800);
        melody += tune > -1 ? "M" : tune < -30 ? "-" : "?";  // "?": where it starts or stops
    }
    const QRegularExpression shape("^-+\\?" "?M{9,}\\?" "?-{3,}$");
    EXPECT_TRUE(shape.match(melody).hasMatch()) << melody.toStdString();
}

TEST_F(WizardSoundTest, WithoutAMicrophoneTheTestSoundRepeatsOnItsOwn) {
    auto w = open();
    w->microphoneBox->setCurrentIndex(0);
    w->next();
    w->next();
    ASSERT_EQ(w->pages->currentIndex(), TuningWizard::kSpeakerPage);
    EXPECT_FALSE(w->soundCheck().microphoneOpen());
    w->testSoundButton->click();
    ASSERT_TRUE(waitFor([&] { return played().size() >= 8000; }, 5000));
    const auto melody = played();
    for (std::size_t round = 0; round < 3; ++round)
        EXPECT_NEAR(level(melody, 440, kMelodyAmplitude, round * 2400, 2400), 0, 1) << round;
    // Leaving the page stops it.
    w->next();
    EXPECT_FALSE(w->soundCheck().testSoundOn());
    EXPECT_FALSE(audio.playbackOpen());
}

// While a call holds the devices, the wizard's test gets none and says
// nothing; it gets them when the page is entered after the call.
TEST_F(WizardSoundTest, WhileACallHoldsTheDevicesTheTestGetsNone) {
    media::AudioCapture callCapture(audio);
    media::AudioPlayback callPlayback(audio);
    ASSERT_TRUE(callCapture.open(&media::kVoiceFormat, 0));
    ASSERT_TRUE(callPlayback.open(&media::kVoiceFormat, 0));
    auto w = open();
    w->next();
    w->next();
    ASSERT_EQ(w->pages->currentIndex(), TuningWizard::kSpeakerPage);
    EXPECT_FALSE(w->soundCheck().microphoneOpen());
    EXPECT_FALSE(w->soundCheck().speakersOpen());

    callCapture.close();
    callPlayback.close();
    w->back();
    w->next();
    EXPECT_TRUE(w->soundCheck().microphoneOpen());
    EXPECT_TRUE(w->soundCheck().speakersOpen());
}

}  // namespace
}  // namespace kiv::client

int main(int argc, char** argv) {
    kiv::media::test::AlsaTestConfig config;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
