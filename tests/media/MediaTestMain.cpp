// Test entry point. Queued calls from the audio workers need the
// application object. There is no sound card: ALSA is pointed at a
// configuration of our own (XDG_CONFIG_HOME/alsa/asoundrc, which alsa-lib
// reads after the system's files) with file/null plugin devices, before the
// first ALSA call of the process, since alsa-lib keeps the configuration it
// loaded first.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>

#include "MediaTestSupport.h"

int main(int argc, char** argv) {
    kiv::media::test::AlsaTestConfig config;
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
