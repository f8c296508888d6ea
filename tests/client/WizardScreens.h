#pragma once

#include <QString>

namespace kiv::client {
class ClientCore;
}

namespace kiv::test {

// Saves a picture of each page of the set-up wizard into `outFolder`
// ("wizard-N-NAME.png"), the camera page with the test pattern running,
// and ends the wizard with Finish, which stores the device choice. The
// core must be created. True when every picture was written.
bool saveWizardScreens(client::ClientCore& core, const QString& outFolder);

}  // namespace kiv::test
