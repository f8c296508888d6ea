// KivClient [--home DIR] [--db CONN] [--local-addresses A,B]
//           [--sign-in USER:PASSWORD@HOST:PORT] [--codepage NAME]
//
// Creates the data module, then the main window, and runs until the tray's
// "Exit". --sign-in stores a remembered password with automatic sign-in for
// that user and server, so that the client signs in by itself at start.
// --codepage names the code page of texts on the wire for this run, in place
// of the installation's "CODEPAGE" setting; it must match the server's.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <iostream>

#include "client/core/TdmMain.h"
#include "client/ui/MainFrm.h"
#include "client/ui/Prompter.h"

namespace {

// Errors that reach the event loop are reported in a box; the program goes on.
class KivApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            QMessageBox::critical(nullptr, "Kiv Client", QString::fromLocal8Bit(e.what()));
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    KivApplication app(argc, argv);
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

    kiv::client::TdmMain dm(*options);
    if (!dm.Create(&error)) {
        std::cerr << "KivClient: " << error.toStdString() << "\n";
        QMessageBox::critical(nullptr, "Kiv Client", dm.Text("s_reinstall"));
        return 1;
    }
    if (!dm.codePageError().isEmpty()) std::cerr << "KivClient: " << dm.codePageError().toStdString() << "\n";
    if (!dm.udpStarted()) QMessageBox::warning(nullptr, "Kiv Client", dm.Text("s_udpfail"));

    if (const auto& s = options->signIn) {
        dm.WriteSetting("", "SERVER", s->host);
        dm.WriteSetting("", "PORT", QString::number(s->port));
        dm.WriteSetting("", "USERID", s->user);
        dm.WriteSetting(s->user, "REMPASSWD", "1");
        dm.WriteSetting(s->user, "PASSWD", s->password);
        dm.WriteSetting(s->user, "AUTOLOG", "1");
    }

    kiv::client::BoxPrompter prompter;
    kiv::client::TfrmMain frmMain(dm, prompter);
    frmMain.show();
    QTimer::singleShot(0, &frmMain, &kiv::client::TfrmMain::AutoSignIn);
    return QApplication::exec();
}
