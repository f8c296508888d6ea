#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "client/media/AudioMixer.h"
#include "client/ui/SoundCheck.h"
#include "common/Translations.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QStackedWidget;

namespace kiv::media {
class AudioSystem;
class MixerBackend;
class VideoSource;
}  // namespace kiv::media

namespace kiv::client {

class ClientSettings;
class LevelMeter;
class VideoView;

// The audio and video set-up wizard: six pages on which the user picks the
// camera, microphone and speakers, sets the volumes, hears a test sound and
// their own voice, watches a level meter and a camera preview, and finally
// stores the choice in five installation-wide settings that calls read:
// the mixer lines of the microphone ("DSTMIC", "CNTMIC") and of the
// speakers ("DSTSPK", "CNTSPK"), and the camera's driver number
// ("CAMDRIVER"); -1 stands for none.
//
// Pages: 0 welcome, 1 device choice, 2 speakers (volume, test sound),
// 3 microphone (level meter, volume), 4 camera (preview), 5 finish. Next
// and Back pass over the page of a device that is not chosen; leaving a
// page closes the camera and the test devices and stops the test sound.
// Finish stores the choice and ends with Accepted; Cancel or closing the
// window stores nothing (Rejected).
//
// Mixer lines (of mixer 0, the one calls use): the microphone's line is the
// first source line whose name contains "Mic" in the first destination
// named "Recording"; the speakers' line is the first destination named
// "Playback" itself (connection -1). A line not found stays -1, and the
// slider then reads and sets nothing.
//
// GUI thread only; the camera and the sound devices run on their own
// threads and report through queued calls.
class TuningWizard : public QDialog {
    Q_OBJECT
  public:
    struct Services {
        // The program's sound devices, the same the calls use.
        media::AudioSystem& audio;
        ClientSettings& settings;
        const common::Translations& texts;
        QString programFolder;  // with its trailing "/"; holds "Sound/TestSnd.wav"
    };
    // The platform parts tests replace.
    struct Platform {
        // Camera names by driver number; default: media::Cameras::list().
        std::function<QStringList()> cameras;
        // Opens a camera by driver number (null: none); default: media::Cameras::open().
        std::function<std::unique_ptr<media::VideoSource>(int driver)> openCamera;
        // The mixer; default: ALSA's.
        std::unique_ptr<media::MixerBackend> mixer;
    };
    // The choice while the wizard is open; -1 for none.
    struct Choice {
        int micDestination = -1;
        int micConnection = -1;
        int speakerDestination = -1;
        int speakerConnection = -1;  // always -1: the destination line itself
        int cameraDriver = -1;
        bool operator==(const Choice&) const = default;
    };

    enum Page : int { kWelcomePage, kSelectPage, kSpeakerPage, kMicrophonePage, kCameraPage, kFinishPage };
    // The camera preview: 160 by 120 at 15 pictures a second.
    static constexpr int kPreviewWidth = 160;
    static constexpr int kPreviewHeight = 120;
    static constexpr int kPreviewIntervalUs = 66667;

    // On the welcome page, the device lists filled (each after its first
    // item "无", none), every choice -1.
    TuningWizard(Services services, Platform platform, QWidget* parent = nullptr);
    // Closes the camera and the test devices.
    ~TuningWizard() override;

    // The buttons.
    void next();
    void back();
    // The choice as it stands.
    const Choice& choice() const { return m_choice; }
    // The sound test of the speakers and microphone pages.
    const SoundCheck& soundCheck() const { return m_sound; }
    // True while the camera preview runs.
    bool cameraOpen() const { return m_camera != nullptr; }

    // Ends the dialog (also Cancel and closing): the camera and the test
    // devices close at once.
    void done(int result) override;

    // The components, by their names.
    QStackedWidget* pages;
    QPushButton* backButton;
    QPushButton* nextButton;
    QPushButton* cancelButton;
    QComboBox* cameraBox;
    QComboBox* microphoneBox;
    QComboBox* speakersBox;
    QSlider* speakerSlider;
    QPushButton* testSoundButton;
    LevelMeter* levelMeter;
    QSlider* microphoneSlider;
    QLabel* cameraLabel;
    QLabel* cameraArea;  // the still picture, with the preview over it
    VideoView* cameraView;
    QPushButton* advanceButton;

  private:
    // A text of the translation table in the active language.
    QString text(common::TextKey key) const;
    // Makes the pages and the buttons, one page each below.
    void build();
    QWidget* buildWelcomePage();
    QWidget* buildSelectPage();
    QWidget* buildSpeakerPage();
    QWidget* buildMicrophonePage();
    QWidget* buildCameraPage();
    QWidget* buildFinishPage();
    // Lists the devices after "none" and chooses the first of each.
    void fillBoxes();
    // Closes the camera and the test devices and stops the test sound.
    void closeTests();
    // Shows `page`; the Back and Next buttons follow.
    void showPage(int page);
    // What entering a device's page does; false (nothing started) when its
    // device is not chosen.
    bool enterSpeakerPage();
    bool enterMicrophonePage();
    bool enterCameraPage();
    // Finds the chosen devices' mixer lines and shows their volumes.
    void findMixerLines();
    // Opens the chosen microphone and speakers for the loop-back.
    void startSoundTest();
    // Starts the chosen camera's preview; false when it does not start.
    bool openCamera();
    // The test sound button: starts (reading Sound/TestSnd.wav) or stops.
    void playTestSound(bool on);
    // A slider moved: the line's volume, its mute cleared.
    void setLineVolume(int destination, int connection, int value);
    // Stores the choice and ends with Accepted.
    void finish();

    Services m_s;
    Platform m_platform;
    media::AudioMixer m_mixer;
    SoundCheck m_sound;
    std::unique_ptr<media::VideoSource> m_camera;
    Choice m_choice;
};

}  // namespace kiv::client
