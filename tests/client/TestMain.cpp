// Test entry point: Qt SQL and Qt Network need the application object; the
// window tests need the client's GUI application (QT_QPA_PLATFORM=offscreen).
#ifdef KIV_GUI_TESTS
#include "client/ui/ClientApplication.h"
using App = kiv::client::ClientApplication;
#else
#include <QCoreApplication>
using App = QCoreApplication;
#endif

#include <gtest/gtest.h>

int main(int argc, char** argv) {
#ifdef KIV_GUI_TESTS
    // Windows are tested offscreen, also when listing the tests.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    App app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
