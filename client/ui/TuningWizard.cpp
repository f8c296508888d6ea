/*
 * Builds and runs a modal six-page dialog for choosing and testing a camera, a microphone and
 * speakers. The constructor builds all pages into one stacked widget, fills the device boxes and
 * routes the sound check's level reports to the meter. Next and Back move between pages; each
 * device page has an enter step that starts its test, or reports that no device was chosen so the
 * page is skipped. Every move, and done(), first calls closeTests, so only one page's tests are
 * open at a time. finish writes the collected Choice into the settings and then accepts.
 */
#include "client/ui/TuningWizard.h"

#include <QComboBox>
#include <QDebug>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "client/core/ClientSettings.h"
#include "client/media/AlsaMixerBackend.h"
#include "client/media/AudioSystem.h"
#include "client/media/Cameras.h"
#include "client/media/VideoFrame.h"
#include "client/ui/LevelMeter.h"
#include "client/ui/VideoView.h"
#include "client/ui/VolumeSlider.h"
#include "common/TextKeys.h"

namespace kiv::client {

namespace {

// Item 0 of every device box; selectedDevice reads it as -1.
const QString kNone = QString::fromUtf8("无");
// The mixer's lines as the ALSA mapping names them.
const QString kRecordingDestination = "Recording";
// Looked up by exact name among the mixer's destinations for the speakers' line.
const QString kPlaybackDestination = "Playback";
// Matched case-insensitively as a part of a source line's name, so a name such as "Front Mic" also
// matches.
const QString kMicrophoneLine = "Mic";
const QString kSameSentence =
    "Make sure that your speakers or Microphone are plugged in and that the volume are acceptable";

// Plain text, so a device name that looks like markup is shown as it is rather than rendered.
QLabel* wrapped(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);  // device names come from the system
    label->setText(text);
    label->setWordWrap(true);
    return label;
}

QLabel* heading(const QString& text, QWidget* parent) {
    QLabel* label = wrapped(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

// The still picture behind the camera preview: a camera drawn on grey.
QPixmap stillPicture(int width, int height) {
    // A grey 160 by 120 picture with a camera drawn on it: a rounded body centred just left of the
    // middle, a trapezoid lens hood to its right, and a grey disc punched into the body.
    QPixmap picture(width, height);
    picture.fill(QColor(64, 64, 64));
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(150, 150, 150));
    const QPointF c(width / 2.0, height / 2.0);
    p.drawRoundedRect(QRectF(c.x() - 34, c.y() - 20, 52, 40), 6, 6);
    p.drawPolygon(QPolygonF({QPointF(c.x() + 20, c.y() - 6), QPointF(c.x() + 36, c.y() - 16),
                             QPointF(c.x() + 36, c.y() + 16), QPointF(c.x() + 20, c.y() + 6)}));
    p.setBrush(QColor(64, 64, 64));
    p.drawEllipse(c + QPointF(-8, 0), 11, 11);
    return picture;
}

// The platform's mixer, or ALSA's.
std::unique_ptr<media::MixerBackend> mixerBackend(TuningWizard::Platform& platform) {
    // Moves the injected mixer out, which leaves platform.mixer empty; without one, ALSA's backend
    // is used.
    if (platform.mixer) return std::move(platform.mixer);
    return std::make_unique<media::AlsaMixerBackend>();
}

// The device number a box has chosen; -1 for none.
int selectedDevice(const QComboBox* box) {
    // Index 0 is the none item, so index 3 gives device 2 and index 0 gives -1.
    return box->currentIndex() - 1;
}

}  // namespace

// The initialisers rely on the header's member order (m_s, m_platform, m_mixer, m_sound): m_mixer
// takes its backend out of the already-moved m_platform, and m_sound uses m_s.audio. Reordering
// the members would make these read objects that are not yet built.
TuningWizard::TuningWizard(Services services, Platform platform, QWidget* parent)
    : QDialog(parent),
      m_s(std::move(services)),
      m_platform(std::move(platform)),
      m_mixer(mixerBackend(m_platform)),
      m_sound(m_s.audio) {
    // Empty functions are replaced with the real camera list and opener, so the rest of the code
    // can always call them.
    if (!m_platform.cameras) m_platform.cameras = [] { return media::Cameras::list(); };
    if (!m_platform.openCamera)
        m_platform.openCamera = [](int driver) { return media::Cameras::open(driver); };
    setObjectName("TuningWizard");
    setWindowTitle("Audio and Video tunning wizard");
    setModal(true);
    build();
    fillBoxes();
    // Must come after build(), because the handler uses levelMeter.
    m_sound.setLevelHandler([this](int level) { levelMeter->setLevel(level); });
    // The welcome page, Next with the button's own caption until a move.
    pages->setCurrentIndex(kWelcomePage);
    // The constructor sets the page directly rather than through showPage, so Next keeps its
    // built-in caption until the first move.
    backButton->setEnabled(false);
}

TuningWizard::~TuningWizard() {
    closeTests();
}

QString TuningWizard::text(common::TextKey key) const {
    return QString::fromStdString(m_s.texts.text(key));
}

void TuningWizard::build() {
    auto* column = new QVBoxLayout(this);
    pages = new QStackedWidget(this);
    pages->setObjectName("pages");
    // Pages are added in the order of the Page enum, so each stack index equals its enum value.
    // next, back and showPage depend on this match.
    pages->addWidget(buildWelcomePage());
    pages->addWidget(buildSelectPage());
    pages->addWidget(buildSpeakerPage());
    pages->addWidget(buildMicrophonePage());
    pages->addWidget(buildCameraPage());
    pages->addWidget(buildFinishPage());
    column->addWidget(pages, 1);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    column->addWidget(line);
    auto* buttons = new QHBoxLayout;
    backButton = new QPushButton("< Back", this);
    backButton->setObjectName("backButton");
    nextButton = new QPushButton("Next >", this);
    nextButton->setObjectName("nextButton");
    nextButton->setDefault(true);
    cancelButton = new QPushButton("Cancel", this);
    cancelButton->setObjectName("cancelButton");
    buttons->addStretch();
    buttons->addWidget(backButton);
    buttons->addWidget(nextButton);
    buttons->addSpacing(12);
    buttons->addWidget(cancelButton);
    column->addLayout(buttons);
    connect(backButton, &QPushButton::clicked, this, &TuningWizard::back);
    connect(nextButton, &QPushButton::clicked, this, &TuningWizard::next);
    // Cancel goes through reject and therefore through the overridden done, which closes the
    // tests.
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    setMinimumSize(430, 330);
}

QWidget* TuningWizard::buildWelcomePage() {
    auto* page = new QWidget(pages);
    page->setObjectName("welcomePage");
    auto* column = new QVBoxLayout(page);
    column->addWidget(heading(
        "This wizards helps you verify that your camera, speakers and microphone are working properly.",
        page));
    column->addSpacing(8);
    column->addWidget(wrapped("Before continuing:", page));
    column->addWidget(wrapped("1.Close all other programs that show Video,or play or record sound.", page));
    column->addWidget(
        wrapped("2.Make sure your camera,speakers and micophone are plugged in and turned on.", page));
    column->addSpacing(8);
    column->addWidget(wrapped("To continue,click Next.", page));
    column->addStretch();
    return page;
}

QWidget* TuningWizard::buildSelectPage() {
    auto* page = new QWidget(pages);
    page->setObjectName("selectPage");
    auto* column = new QVBoxLayout(page);
    column->addWidget(heading("Select the Camera,Microphone and Speakers you want to use", page));
    column->addSpacing(8);
    auto* form = new QFormLayout;
    cameraBox = new QComboBox(page);
    cameraBox->setObjectName("cameraBox");
    microphoneBox = new QComboBox(page);
    microphoneBox->setObjectName("microphoneBox");
    speakersBox = new QComboBox(page);
    speakersBox->setObjectName("speakersBox");
    for (QComboBox* box : {cameraBox, microphoneBox, speakersBox}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(24);
    }
    form->addRow("Camera:", cameraBox);
    form->addRow("Microphone:", microphoneBox);
    form->addRow("Speakers:", speakersBox);
    column->addLayout(form);
    column->addStretch();
    return page;
}

QWidget* TuningWizard::buildSpeakerPage() {
    auto* page = new QWidget(pages);
    page->setObjectName("speakerPage");
    auto* column = new QVBoxLayout(page);
    column->addWidget(heading(kSameSentence, page));
    column->addSpacing(8);
    column->addWidget(new QLabel("Speaker Volume:", page));
    speakerSlider = makeVolumeSlider(page, "speakerSlider");
    column->addWidget(speakerSlider);
    column->addSpacing(8);
    testSoundButton = new QPushButton("Click to test Speakers", page);
    testSoundButton->setObjectName("testSoundButton");
    // Pressed in while the test sound plays.
    testSoundButton->setCheckable(true);
    column->addWidget(testSoundButton, 0, Qt::AlignLeft);
    column->addStretch();
    // Any slider change, including one made by the keyboard, writes the volume at once.
    // findMixerLines blocks these signals when it loads a stored volume.
    connect(speakerSlider, &QSlider::valueChanged, this, [this](int value) {
        setLineVolume(m_choice.speakerDestination, m_choice.speakerConnection, value);
    });
    connect(testSoundButton, &QPushButton::clicked, this, &TuningWizard::playTestSound);
    return page;
}

QWidget* TuningWizard::buildMicrophonePage() {
    auto* page = new QWidget(pages);
    page->setObjectName("microphonePage");
    auto* column = new QVBoxLayout(page);
    column->addWidget(heading(kSameSentence, page));
    column->addSpacing(8);
    levelMeter = new LevelMeter(page);
    levelMeter->setObjectName("levelMeter");
    column->addWidget(levelMeter, 0, Qt::AlignLeft);
    column->addSpacing(8);
    column->addWidget(new QLabel("Microphone Volume:", page));
    microphoneSlider = makeVolumeSlider(page, "microphoneSlider");
    column->addWidget(microphoneSlider);
    column->addStretch();
    connect(microphoneSlider, &QSlider::valueChanged, this,
            [this](int value) { setLineVolume(m_choice.micDestination, m_choice.micConnection, value); });
    return page;
}

QWidget* TuningWizard::buildCameraPage() {
    auto* page = new QWidget(pages);
    page->setObjectName("cameraPage");
    auto* column = new QVBoxLayout(page);
    cameraLabel = wrapped({}, page);
    cameraLabel->setObjectName("cameraLabel");
    // Keeps room for three lines, so switching between the adjust and no-camera texts does not
    // resize the page.
    cameraLabel->setMinimumHeight(cameraLabel->fontMetrics().lineSpacing() * 3);
    cameraLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(cameraLabel);
    cameraArea = new QLabel(page);
    cameraArea->setObjectName("cameraArea");
    cameraArea->setFixedSize(kPreviewWidth, kPreviewHeight);
    cameraArea->setPixmap(stillPicture(kPreviewWidth, kPreviewHeight));
    // The view is a child of cameraArea and covers it exactly. While hidden, the still picture
    // underneath shows; openCamera shows the view when a preview starts.
    cameraView = new VideoView(cameraArea);
    cameraView->setObjectName("cameraView");
    cameraView->setGeometry(0, 0, kPreviewWidth, kPreviewHeight);
    cameraView->setScaling(VideoView::Scaling::Proportional);
    cameraView->hide();
    auto* row = new QHBoxLayout;
    row->addWidget(cameraArea);
    advanceButton = new QPushButton("Advance", page);
    advanceButton->setObjectName("advanceButton");
    row->addWidget(advanceButton, 0, Qt::AlignBottom);
    row->addStretch();
    column->addLayout(row);
    column->addStretch();
    // The camera has no settings dialog of its own to show: the button
    // tells again whether the preview runs.
    connect(advanceButton, &QPushButton::clicked, this,
            [this] { cameraLabel->setText(text(m_camera ? keys::kAdjust : keys::kNocam)); });
    return page;
}

QWidget* TuningWizard::buildFinishPage() {
    auto* page = new QWidget(pages);
    page->setObjectName("finishPage");
    auto* column = new QVBoxLayout(page);
    column->addWidget(heading("You have now completed the Audio and Video tuning wizard.", page));
    column->addSpacing(8);
    column->addWidget(
        wrapped("If you have trouble with your camera,speakers,and microphone in the future or if you "
                "change your audio or video setting in the another program,run this wizard again.",
                page));
    column->addSpacing(8);
    column->addWidget(wrapped("To close this wizard,Click Finish", page));
    column->addStretch();
    return page;
}

void TuningWizard::fillBoxes() {
    const struct {
        QComboBox* box;
        QStringList devices;
    } lists[] = {{cameraBox, m_platform.cameras()},
                 {microphoneBox, m_s.audio.captureDevices()},
                 {speakersBox, m_s.audio.playbackDevices()}};
    // Item i + 1 is device i, so the positions stay the device numbers.
    for (const auto& l : lists) {
        // With devices A and B the items are none, A, B; index 1 (A, device 0) is chosen. With no
        // devices only none is listed and the box is disabled.
        l.box->addItem(kNone);
        l.box->addItems(l.devices);
        l.box->setCurrentIndex(l.box->count() > 1 ? 1 : 0);
        l.box->setEnabled(l.box->count() > 1);
    }
}

void TuningWizard::showPage(int page) {
    pages->setCurrentIndex(page);
    // Back is available on every page except welcome. Next says Finish only on the finish page,
    // where pressing it calls finish.
    backButton->setEnabled(page > kWelcomePage);
    nextButton->setText(text(page == kFinishPage ? keys::kFinish : keys::kNext));
}

void TuningWizard::closeTests() {
    if (m_camera) {
        m_camera->stop();
        m_camera.reset();
    }
    cameraView->hide();
    cameraView->clear();
    m_sound.stop();
    testSoundButton->setChecked(false);
}

// On the finish page Next stores the choice instead of moving.
void TuningWizard::next() {
    int page = pages->currentIndex();
    if (page == kFinishPage) {
        finish();
        return;
    }
    // Closes the current page's tests before the next page starts its own.
    closeTests();
    ++page;
    // The checks run in order, and each skipped page falls into the next check. With no speakers,
    // no microphone and a chosen camera, page 2 becomes 3, then 4, and the camera page is shown.
    // The finish page is never skipped.
    if (page == kSpeakerPage && !enterSpeakerPage()) page = kMicrophonePage;
    if (page == kMicrophonePage && !enterMicrophonePage()) page = kCameraPage;
    if (page == kCameraPage && !enterCameraPage()) page = kFinishPage;
    showPage(page);
}

void TuningWizard::back() {
    // Clamped, so Back on the welcome page stays there, although the button is disabled there.
    int page = std::max(pages->currentIndex() - 1, int(kWelcomePage));
    closeTests();
    // The mirror of next: checks run from the camera page down, and the select page ends the fall.
    // From the camera page with no microphone but chosen speakers, page 3 becomes 2, and the
    // speakers page is shown.
    if (page == kCameraPage && !enterCameraPage()) page = kMicrophonePage;
    if (page == kMicrophonePage && !enterMicrophonePage()) page = kSpeakerPage;
    if (page == kSpeakerPage && !enterSpeakerPage()) page = kSelectPage;
    showPage(page);
}

bool TuningWizard::enterSpeakerPage() {
    // Index 0 is none. A disabled slider also keeps a stale value from being written.
    const bool chosen = speakersBox->currentIndex() > 0;
    speakerSlider->setEnabled(chosen);
    if (!chosen) {
        // A device left out is stored as none.
        m_choice.speakerDestination = m_choice.speakerConnection = -1;
        return false;
    }
    // Looks up both chosen devices' lines again on each entry, so both sliders show the mixer's
    // current volumes.
    findMixerLines();
    // Both audio pages run the same loop-back test on both chosen devices. On the speakers page
    // the level meter is therefore fed too, even though it sits on another page.
    startSoundTest();
    return true;
}

bool TuningWizard::enterMicrophonePage() {
    const bool chosen = microphoneBox->currentIndex() > 0;
    microphoneSlider->setEnabled(chosen);
    if (!chosen) {
        m_choice.micDestination = m_choice.micConnection = -1;
        return false;
    }
    findMixerLines();
    startSoundTest();
    return true;
}

bool TuningWizard::enterCameraPage() {
    // Only an unchosen camera skips the page. A camera that fails to open still gets the page,
    // showing the no-camera text.
    if (cameraBox->currentIndex() <= 0) {
        m_choice.cameraDriver = -1;
        return false;
    }
    const bool open = openCamera();
    // The driver number is kept only when the preview actually started, so finish stores -1 for a
    // camera that would not open.
    m_choice.cameraDriver = open ? selectedDevice(cameraBox) : -1;
    cameraLabel->setText(text(open ? keys::kAdjust : keys::kNocam));
    return true;
}

void TuningWizard::findMixerLines() {
    // Returns the first destination with exactly this name, or -1 when none has it.
    const auto findDestination = [this](const QString& name) {
        for (int d = 0; d < m_mixer.destinationCount(); ++d)
            if (m_mixer.destination(d)->line.name == name) return d;
        return -1;
    };
    // Reads a line's left volume into its slider without writing it back.
    const auto readInto = [this](QSlider* slider, int destination, int connection) {
        const auto reading = m_mixer.getVolume(destination, connection);
        const QSignalBlocker quiet(slider);
        // Blocking the signal stops valueChanged from calling setLineVolume and writing the value
        // straight back. A missing or negative reading puts the slider at 0.
        slider->setValue(reading ? std::max(reading->left, 0) : 0);
    };
    if (microphoneBox->currentIndex() > 0) {
        m_choice.micDestination = findDestination(kRecordingDestination);
        m_choice.micConnection = -1;
        // The connection is looked for only when a destination is returned. Otherwise
        // micConnection stays -1, which refers to the destination line itself.
        if (const auto* recording = m_mixer.destination(m_choice.micDestination)) {
            const auto& sources = recording->connections;
            const auto mic = std::find_if(sources.begin(), sources.end(), [](const media::MixerLine& l) {
                return l.name.contains(kMicrophoneLine, Qt::CaseInsensitive);
            });
            // The matching source's position in the destination's connection list becomes the
            // connection number.
            if (mic != sources.end()) m_choice.micConnection = static_cast<int>(mic - sources.begin());
        }
        readInto(microphoneSlider, m_choice.micDestination, m_choice.micConnection);
    }
    if (speakersBox->currentIndex() > 0) {
        m_choice.speakerDestination = findDestination(kPlaybackDestination);
        m_choice.speakerConnection = -1;
        // The speakers always use the Playback destination itself, so the connection is fixed at
        // -1.
        readInto(speakerSlider, m_choice.speakerDestination, m_choice.speakerConnection);
    }
}

void TuningWizard::setLineVolume(int destination, int connection, int value) {
    // Clears the line's mute too, so that the volume is heard. A source line
    // whose "mute" is its item in the recording selector is left selected
    // as it is: clearing that item would stop recording from it.
    const auto reading = m_mixer.getVolume(destination, connection);
    // A line that gives no reading, such as one not found, is left unchanged.
    if (!reading) return;
    m_mixer.setVolume(destination, connection, value, -1, reading->muteIsSelection ? -1 : 0);
}

void TuningWizard::startSoundTest() {
    levelMeter->clear();
    // Either argument may be -1 when that device is not chosen.
    m_sound.start(selectedDevice(microphoneBox), selectedDevice(speakersBox));
}

void TuningWizard::playTestSound(bool on) {
    // The wave file is read again on every press. programFolder ends with "/", so plain
    // concatenation forms the path.
    if (on) m_sound.setTestSound(SoundCheck::readVoiceWave(m_s.programFolder + "Sound/TestSnd.wav"));
    m_sound.playTestSound(on);
}

bool TuningWizard::openCamera() {
    m_camera = m_platform.openCamera(selectedDevice(cameraBox));
    if (!m_camera) return false;
    // The view's format is set before start, since frames may arrive as soon as the camera runs.
    cameraView->setFormat(kPreviewWidth, kPreviewHeight);
    VideoView* view = cameraView;
    // Frames arrive on the camera's thread; the view takes the latest.
    const bool started =
        m_camera->start(kPreviewWidth, kPreviewHeight, kPreviewIntervalUs,
                        [view](const media::VideoFrame& f) { view->postFrame(media::videoFrameImage(f)); });
    if (!started) {
        // A camera that opened but would not start is dropped, so cameraOpen() reports false.
        m_camera.reset();
        cameraView->clear();
        return false;
    }
    cameraView->show();
    return true;
}

void TuningWizard::finish() {
    const std::pair<const TextSetting&, int> values[] = {
        {settings::kMicDestination, m_choice.micDestination},
        {settings::kSpeakerDestination, m_choice.speakerDestination},
        {settings::kSpeakerConnection, m_choice.speakerConnection},
        {settings::kMicConnection, m_choice.micConnection},
        {settings::kCameraDriver, m_choice.cameraDriver},
    };
    try {
        // Each value is stored as decimal text, so none becomes "-1". If a write throws, the
        // remaining keys are not written, while the keys written before it stay stored.
        for (const auto& [key, value] : values) m_s.settings.setValue(key, QString::number(value));
    } catch (const SettingsError& e) {
        qWarning().noquote() << "The device choice could not be stored:" << e.what();
    }
    // Accepts even after a failed store. accept runs through done, which closes the tests.
    accept();
}

void TuningWizard::done(int result) {
    // Closing here covers Finish, Cancel and the window's close button alike. The destructor calls
    // closeTests again, which only hides and stops what is already closed; the child widgets it
    // uses still exist, because Qt deletes children only after the derived destructor body.
    closeTests();
    QDialog::done(result);
}

}  // namespace kiv::client
