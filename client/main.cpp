// KivClient [--home DIR] [--db CONN] [--local-addresses A,B]
//           [--sign-in USER:PASSWORD@HOST:PORT] [--codepage NAME]
//
// Creates the client's services, then the main window, and runs until "Exit"
// (the tray's, or the File menu's on a desktop without a tray). --sign-in
// stores a remembered password with automatic sign-in for that user and
// server, so that the client signs in by itself at start.
// --codepage names the code page of texts on the wire for this run, in place
// of the installation's "CODEPAGE" setting; it must match the server's.
#include <QMessageBox>
#include <QTimer>
#include <iostream>

#include "client/core/ClientCore.h"
#include "client/core/IdleWatcher.h"
#include "client/ui/ClientApplication.h"
#include "client/ui/ClientWindows.h"
#include "client/ui/MainWindow.h"
#include "client/ui/Prompter.h"
#include "client/ui/X11IdleClock.h"
#include "common/TextKeys.h"

int main(int argc, char** argv) {
    kiv::client::ClientApplication app(argc, argv);
    // The name users see: the fallback title of a window without one, the
    // sender of tray notifications, the window class. Set as the application
    // name, not as a display name, because Qt appends a display name to every
    // window title that does not end with it ("Kiv Client Login" would grow
    // " — Kiv Client").
    QApplication::setApplicationName("Kiv Client");
    QApplication::setQuitOnLastWindowClosed(false);

    QString error;
    const auto options = kiv::client::parseClientOptions(QApplication::arguments().mid(1), &error);
    if (!options) {
        std::cerr << "KivClient: " << error.toStdString() << "\n"
                  << kiv::client::clientUsage().toStdString() << "\n";
        return 2;
    }

    kiv::client::ClientCore core(*options);
    if (!core.create(&error)) {
        std::cerr << "KivClient: " << error.toStdString() << "\n";
        QMessageBox::critical(nullptr, "Kiv Client", core.text(kiv::keys::kReinstall));
        return 1;
    }
    // From here on, an error that reaches the event loop is reported once,
    // without a box that would stop the records behind it.
    app.onError = [&core](const QString& what) { core.faults().report("handling an event", what); };
    if (!core.codePageError().isEmpty())
        std::cerr << "KivClient: " << core.codePageError().toStdString() << "\n";
    if (!core.udp().isStarted()) QMessageBox::warning(nullptr, "Kiv Client", core.text(kiv::keys::kUdpfail));

    if (const auto& s = options->signIn) {
        using namespace kiv::client::settings;
        kiv::client::ClientSettings& st = core.settings();
        st.setValue(kServer, s->host);
        st.setValue(kPort, QString::number(s->port));
        st.setValue(kLastUser, s->user);
        st.setFlag(kRememberPassword, true, s->user);
        st.setValue(kPassword, s->password, s->user);
        st.setFlag(kAutoSignIn, true, s->user);
    }

    // "N/A" after the user's minutes without input on the desktop.
    kiv::client::X11IdleClock idleClock;
    kiv::client::IdleWatcher idleWatcher(core.session(), core.settings(), idleClock);

    kiv::client::BoxPrompter prompter;
    kiv::client::MainWindow mainWindow(core, prompter);
    kiv::client::ClientWindows windows(core, prompter, &mainWindow);
    mainWindow.setWindowOpeners(&windows);
    mainWindow.show();
    QTimer::singleShot(0, &mainWindow, &kiv::client::MainWindow::autoSignIn);
    const int result = QApplication::exec();
    app.onError = {};  // the core goes before the application object
    return result;
}
