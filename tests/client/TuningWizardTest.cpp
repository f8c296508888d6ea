// The set-up wizard offscreen: which pages Next and Back pass over, what
// Finish stores, the mixer lines its sliders move, the camera preview, and
// one wizard at a time. The sound devices here do not exist (they never
// open); WizardSoundTest plays through file-backed ones.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <thread>

#include "ClientTestSupport.h"
#include "UiTestSupport.h"
#include "WizardTestSupport.h"
#include "client/core/ClientSettings.h"
#include "client/media/AudioSystem.h"
#include "client/media/VideoFrame.h"
#include "client/ui/ClientWindows.h"
#include "client/ui/LevelMeter.h"
#include "client/ui/VideoView.h"
#include "common/TextKeys.h"

namespace kiv::client {
namespace {

using test::waitFor;

const QString kNone = QString::fromUtf8("无");
const char* const kDeviceKeys[] = {"DSTMIC", "CNTMIC", "DSTSPK", "CNTSPK", "CAMDRIVER"};

class TuningWizardTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(c.core->create()); }

    std::unique_ptr<TuningWizard> open(TuningWizard::Platform platform) {
        return std::make_unique<TuningWizard>(
            TuningWizard::Services{audio, c.core->settings(), c.core->texts(), c.core->programFolder()},
            std::move(platform));
    }
    std::unique_ptr<TuningWizard> open(bool cameraWorks = true) {
        auto p = test::fakeCameras({"Test camera"}, camera, cameraWorks);
        p.mixer = test::soundCard();
        mixer = static_cast<media::test::MemoryMixerBackend*>(p.mixer.get());
        return open(std::move(p));
    }
    // Picks device 0 (item 1) or none (item 0) in each box.
    static void choose(TuningWizard& w, bool speakers, bool microphone, bool camera) {
        w.speakersBox->setCurrentIndex(speakers ? 1 : 0);
        w.microphoneBox->setCurrentIndex(microphone ? 1 : 0);
        w.cameraBox->setCurrentIndex(camera ? 1 : 0);
    }
    static void nextTo(TuningWizard& w, int page) {
        for (int i = 0; i < 6 && w.pages->currentIndex() != page; ++i) w.next();
    }
    // The stored settings; "unset" for a key never written.
    QStringList stored() {
        QStringList out;
        for (const char* key : kDeviceKeys) out << c.core->settings().read({}, key, "unset");
        return out;
    }

    test::TestClient c{
        true, std::make_unique<test::RecordingCallAudio>(std::make_shared<test::RecordingCallAudio::Log>())};
    // Devices that never open.
    media::AudioSystem audio{"kiv_no_such_pcm", "kiv_no_such_pcm"};
    std::shared_ptr<test::CameraLog> camera = std::make_shared<test::CameraLog>();
    media::test::MemoryMixerBackend* mixer = nullptr;
};

TEST_F(TuningWizardTest, OpensOnTheWelcomePageWithTheDeviceLists) {
    auto w = open(test::fakeCameras({}, camera));
    EXPECT_EQ(w->windowTitle(), "Audio and Video tunning wizard");
    EXPECT_EQ(w->pages->count(), 6);
    EXPECT_EQ(w->pages->currentIndex(), 0);
    EXPECT_FALSE(w->backButton->isEnabled());
    EXPECT_EQ(w->nextButton->text(), "Next >");
    EXPECT_EQ(w->cancelButton->text(), "Cancel");
    // No camera: only "none", chosen, the box disabled.
    EXPECT_EQ(w->cameraBox->count(), 1);
    EXPECT_EQ(w->cameraBox->itemText(0), kNone);
    EXPECT_FALSE(w->cameraBox->isEnabled());
    // Sound devices by number after "none"; the first one chosen.
    for (QComboBox* box : {w->microphoneBox, w->speakersBox}) {
        EXPECT_EQ(box->itemText(0), kNone);
        EXPECT_EQ(box->itemText(1), "kiv_no_such_pcm");
        EXPECT_EQ(box->currentIndex(), 1);
        EXPECT_TRUE(box->isEnabled());
    }
    EXPECT_EQ(w->choice(), TuningWizard::Choice{});

    w->next();
    EXPECT_EQ(w->pages->currentIndex(), 1);
    EXPECT_TRUE(w->backButton->isEnabled());
    EXPECT_EQ(w->nextButton->text(), "Next  >");
}

// Next from the device choice and Back from the last page, for every
// combination of chosen devices: the pages they stop on, the camera open
// on its page only, and the captions.
TEST_F(TuningWizardTest, NextAndBackPassOverThePagesOfDevicesNotChosen) {
    const struct {
        bool speakers, microphone, camera;
        std::vector<int> forward, backward;
    } cases[] = {
        {true, true, true, {2, 3, 4, 5}, {4, 3, 2, 1}}, {true, true, false, {2, 3, 5}, {3, 2, 1}},
        {true, false, true, {2, 4, 5}, {4, 2, 1}},      {true, false, false, {2, 5}, {2, 1}},
        {false, true, true, {3, 4, 5}, {4, 3, 1}},      {false, true, false, {3, 5}, {3, 1}},
        {false, false, true, {4, 5}, {4, 1}},           {false, false, false, {5}, {1}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "speakers " << k.speakers << ", microphone " << k.microphone
                                        << ", camera " << k.camera);
        auto w = open();
        choose(*w, k.speakers, k.microphone, k.camera);
        w->next();
        ASSERT_EQ(w->pages->currentIndex(), 1);
        std::vector<int> forward, backward;
        while (w->pages->currentIndex() != 5) {
            w->next();
            forward.push_back(w->pages->currentIndex());
            EXPECT_EQ(w->cameraOpen(), w->pages->currentIndex() == 4);
        }
        EXPECT_EQ(forward, k.forward);
        EXPECT_EQ(w->nextButton->text(), "Finish");
        while (w->pages->currentIndex() != 1) {
            w->back();
            backward.push_back(w->pages->currentIndex());
            EXPECT_EQ(w->cameraOpen(), w->pages->currentIndex() == 4);
            EXPECT_EQ(w->nextButton->text(), "Next  >");
        }
        EXPECT_EQ(backward, k.backward);
        w->back();
        EXPECT_EQ(w->pages->currentIndex(), 0);
        EXPECT_FALSE(w->backButton->isEnabled());
        EXPECT_EQ(camera->starts, camera->stops);
    }
}

TEST_F(TuningWizardTest, FinishStoresTheChoiceCancelAndCloseStoreNothing) {
    const struct {
        const char* what;
        bool speakers, microphone, camera, cameraWorks;
        QStringList stored;  // DSTMIC, CNTMIC, DSTSPK, CNTSPK, CAMDRIVER
    } cases[] = {
        {"everything", true, true, true, true, {"1", "1", "0", "-1", "0"}},
        {"nothing", false, false, false, true, {"-1", "-1", "-1", "-1", "-1"}},
        {"a camera that does not start", true, false, true, false, {"-1", "-1", "0", "-1", "-1"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        for (const char* key : kDeviceKeys) c.core->settings().write({}, key, "unset");
        auto w = open(k.cameraWorks);
        choose(*w, k.speakers, k.microphone, k.camera);
        nextTo(*w, 5);
        ASSERT_EQ(w->pages->currentIndex(), 5);
        EXPECT_EQ(stored(), QStringList(5, "unset")) << "nothing before Finish";
        w->next();
        EXPECT_EQ(w->result(), QDialog::Accepted);
        EXPECT_EQ(stored(), k.stored);
    }

    // A device chosen on the way there and set to "none" on the way back
    // is stored as none.
    auto w = open();
    nextTo(*w, 5);
    while (w->pages->currentIndex() != 1) w->back();
    choose(*w, true, false, false);
    nextTo(*w, 5);
    w->next();
    EXPECT_EQ(stored(), (QStringList{"-1", "-1", "0", "-1", "-1"}));

    for (const char* key : kDeviceKeys) c.core->settings().write({}, key, "unset");
    for (const bool viaCancel : {true, false}) {
        auto again = open();
        again->show();
        nextTo(*again, 5);
        if (viaCancel)
            again->cancelButton->click();
        else
            again->close();
        EXPECT_EQ(again->result(), QDialog::Rejected);
        EXPECT_FALSE(again->cameraOpen());
        EXPECT_EQ(stored(), QStringList(5, "unset"));
    }
}

// The microphone is the "Mic" source of the recording destination, the
// speakers the playback destination itself. A slider shows its line's
// volume and sets it; the speakers are unmuted, the microphone's recording
// selection is left as it is.
TEST_F(TuningWizardTest, VolumeSlidersReadAndSetTheChosenMixerLines) {
    auto w = open();
    nextTo(*w, 2);
    ASSERT_EQ(w->pages->currentIndex(), 2);
    EXPECT_EQ(w->speakerSlider->value(), 40000);
    EXPECT_TRUE(w->speakerSlider->isEnabled());
    EXPECT_EQ(mixer->values(test::kPlaybackMute), std::vector<std::uint32_t>{1}) << "reading moves nothing";
    w->speakerSlider->setValue(50000);
    EXPECT_EQ(mixer->values(test::kPlaybackVolume), (std::vector<std::uint32_t>{50000, 50000}));
    EXPECT_EQ(mixer->values(test::kPlaybackMute), std::vector<std::uint32_t>{0});

    w->next();
    ASSERT_EQ(w->pages->currentIndex(), 3);
    EXPECT_EQ(w->microphoneSlider->value(), 20000);
    w->microphoneSlider->setValue(30000);
    EXPECT_EQ(mixer->values(test::kMicVolume), std::vector<std::uint32_t>{30000});
    EXPECT_EQ(mixer->values(test::kRecordingSelect), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(mixer->values(test::kLineInVolume), (std::vector<std::uint32_t>{100, 100}));
    EXPECT_EQ(w->choice(), (TuningWizard::Choice{1, 1, 0, -1, -1}));

    // Without a mixer the lines stay -1 and the sliders do nothing.
    auto bare = open(test::fakeCameras({}, camera));
    nextTo(*bare, 3);
    bare->microphoneSlider->setValue(100);
    EXPECT_EQ(bare->choice(), TuningWizard::Choice{});
}

TEST_F(TuningWizardTest, TheCameraPageShowsTheChosenCamerasPictures) {
    auto w = open(test::fakeCameras({"First", "Second"}, camera));
    w->show();
    w->cameraBox->setCurrentIndex(2);
    nextTo(*w, 4);
    ASSERT_EQ(w->pages->currentIndex(), 4);
    EXPECT_EQ(camera->openedDriver, 1);
    EXPECT_EQ(std::vector<int>({camera->width, camera->height, camera->intervalUs}),
              std::vector<int>({160, 120, 66667}));
    EXPECT_EQ(w->cameraLabel->text(), c.core->text(keys::kAdjust));
    EXPECT_TRUE(w->cameraView->isVisible());
    EXPECT_EQ(w->cameraView->scaling(), VideoView::Scaling::Proportional);

    // A frame from the capture thread: red at the top, blue below (rows
    // bottom-up in the frame).
    media::VideoFrame frame{160, 120, QByteArray(160 * 120 * 3, '\0')};
    for (int row = 0; row < 120; ++row)
        for (int x = 0; x < 160; ++x) frame.bgr[(row * 160 + x) * 3 + (row >= 60 ? 2 : 0)] = char(255);
    std::thread([&] { camera->deliver(frame); }).join();
    ASSERT_TRUE(waitFor([&] { return !w->cameraView->picture().isNull(); }, 3000));
    const QImage shown = w->cameraView->grab().toImage();
    EXPECT_EQ(shown.pixelColor(80, 10), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(80, 110), QColor(Qt::blue));

    w->advanceButton->click();
    EXPECT_EQ(w->cameraLabel->text(), c.core->text(keys::kAdjust));
    w->back();
    EXPECT_FALSE(camera->running);
    EXPECT_FALSE(w->cameraView->isVisible());
    EXPECT_TRUE(w->cameraView->picture().isNull());

    auto broken = open(false);
    nextTo(*broken, 4);
    EXPECT_EQ(broken->pages->currentIndex(), 4);
    EXPECT_EQ(broken->cameraLabel->text(), c.core->text(keys::kNocam));
    broken->advanceButton->click();
    EXPECT_EQ(broken->cameraLabel->text(), c.core->text(keys::kNocam));
    EXPECT_EQ(broken->choice().cameraDriver, -1);
}

TEST_F(TuningWizardTest, TheTestSoundButtonStartsAndStopsTheRepeatingSound) {
    auto w = open();
    nextTo(*w, 2);
    w->testSoundButton->click();
    EXPECT_TRUE(w->soundCheck().testSoundOn());
    EXPECT_TRUE(w->testSoundButton->isChecked());
    w->testSoundButton->click();
    EXPECT_FALSE(w->soundCheck().testSoundOn());
    w->testSoundButton->click();
    w->next();  // leaving the page stops it
    EXPECT_FALSE(w->soundCheck().testSoundOn());
    EXPECT_FALSE(w->testSoundButton->isChecked());
}

// The menu and the calls run the wizard through the client's windows: one
// at a time; a second request brings the open one to the front and gives
// -1. The calls go ahead only when it ended with Finish.
TEST_F(TuningWizardTest, OneWizardAtATimeForTheMenuAndTheCalls) {
    test::RecordingPrompter prompter;
    ClientWindows windows(*c.core, prompter, nullptr);
    const auto modally = windows.runWizardDialog;
    QWidget other;
    int second = 0;
    windows.runWizardDialog = [&](TuningWizard& w) {
        w.show();
        other.show();
        other.activateWindow();
        EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == &other; }, 3000));
        second = windows.openTuningWizard();
        EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == &w; }, 3000));
        choose(w, false, false, false);
        nextTo(w, 5);
        w.next();
        return w.result();
    };
    windows.runTuningWizard();  // the menu's command
    EXPECT_EQ(second, -1);
    EXPECT_EQ(windows.tuningWizard(), nullptr);
    EXPECT_EQ(stored(), QStringList(5, "-1"));

    // The calls' hook, with the wizard run modally.
    windows.runWizardDialog = modally;
    for (const bool finish : {false, true}) {
        QTimer::singleShot(0, [&, finish] {
            TuningWizard* w = windows.tuningWizard();
            if (!w) {
                ADD_FAILURE() << "no wizard runs";
                return;
            }
            EXPECT_TRUE(w->isModal() && w->isVisible());
            choose(*w, false, false, false);
            if (!finish) return w->cancelButton->click();
            nextTo(*w, 5);
            w->next();
        });
        EXPECT_EQ(c.core->calls().runWizard(), finish);
    }
}

}  // namespace
}  // namespace kiv::client
