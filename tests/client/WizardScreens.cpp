// Pictures of the set-up wizard for the screenshots program.
#include "WizardScreens.h"

#include <QComboBox>
#include <QSlider>
#include <QStackedWidget>
#include <iostream>
#include <memory>

#include "ClientTestSupport.h"
#include "client/core/ClientCore.h"
#include "client/media/AudioSystem.h"
#include "client/media/Cameras.h"
#include "client/ui/LevelMeter.h"
#include "client/ui/TuningWizard.h"
#include "client/ui/VideoView.h"

namespace kiv::test {

namespace {

// Renders the whole widget into a pixmap and saves it, with the image format taken from the file's
// suffix; the outcome is printed and returned so the caller can AND it into its overall result.
bool write(QWidget& w, const QString& file) {
    const bool ok = w.grab().save(file);
    std::cout << (ok ? "wrote " : "could not write ") << file.toStdString() << std::endl;
    return ok;
}

}  // namespace

bool saveWizardScreens(client::ClientCore& core, const QString& outFolder) {
    // Holds a private sound system only when the core's call audio offers none; `own` is declared
    // before the wizard, so it is destroyed after the wizard that refers to it.
    std::unique_ptr<media::AudioSystem> own;
    media::AudioSystem* devices = core.callAudio().devices();
    if (!devices) devices = (own = std::make_unique<media::AudioSystem>()).get();
    client::TuningWizard w(
        client::TuningWizard::Services{*devices, core.settings(), core.texts(), core.programFolder()}, {});
    w.show();
    // findText gives -1 when the pattern is not listed; the `> 0` test switches only to a later
    // entry, so an absent pattern, or one already at index 0, leaves the selection unchanged.
    const int pattern = w.cameraBox->findText(media::Cameras::testPatternName());
    if (pattern > 0) w.cameraBox->setCurrentIndex(pattern);
    const char* const names[] = {"welcome", "devices", "speakers", "microphone", "camera", "finish"};
    bool ok = true;
    // Each pass expects next() to have moved exactly one page; a page the wizard skipped or stayed
    // on is reported and not pictured, and the loop goes on so the remaining pages are still
    // tried.
    for (int page = 0; page < w.pages->count(); ++page) {
        if (w.pages->currentIndex() != page) {
            std::cout << "the wizard did not stop on page " << page << std::endl;
            ok = false;
            continue;
        }
        // Waits up to 3000 ms for the camera view's first picture; without it the camera page
        // would be saved empty.
        if (page == client::TuningWizard::kCameraPage)
            waitFor([&] { return !w.cameraView->picture().isNull(); }, 3000);
        // Gives the event loop time to lay out and paint the page before it is grabbed.
        spin(300);
        // The devices here are silent and have no mixer: a volume and a
        // level as a user would see them while speaking.
        if (page == client::TuningWizard::kSpeakerPage) w.speakerSlider->setValue(46000);
        if (page == client::TuningWizard::kMicrophonePage) {
            w.microphoneSlider->setValue(38000);
            w.levelMeter->setLevel(21500);
        }
        // `names` has six entries and is indexed by page, so the wizard must not have more pages;
        // outFolder is joined without a separator and must end in one. Page 4 gives
        // "wizard-4-camera.png".
        ok &= write(w, outFolder + QString("wizard-%1-%2.png").arg(page).arg(names[page]));
        w.next();
    }
    // The last next() acts as Finish and must leave the dialog Accepted; a page or file failure
    // still makes the result false.
    return ok && w.result() == QDialog::Accepted;
}

}  // namespace kiv::test
