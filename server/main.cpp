// KivServer: the company messaging server and its console.
//
//   KivServer [--headless] [--home DIR] [--seed-demo]
//
// With a display and without --headless the console opens and the server
// serves at once; otherwise it serves with no window, log lines on standard
// output. DIR holds config.ini, the database and the relay folder; by default
// the folder of the program. --seed-demo fills an empty directory with the
// demo company and ends. A second server on the same DIR ends at once.
#include <QApplication>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "common/TextKeys.h"
#include "server/console/ConsoleObserver.h"
#include "server/console/ConsolePrompts.h"
#include "server/console/ConsoleWindow.h"
#include "server/core/InstanceLock.h"
#include "server/core/ServerCore.h"
#include "server/core/SystemInfo.h"

namespace {

// Log lines go to standard output, diagnostics to standard error.
class StdoutObserver : public kiv::server::ServerObserver {
public:
    void logLine(const std::string& line) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::cout << line << std::endl;
    }
    void diagnostic(const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::cerr << "KivServer: " << text << std::endl;
    }

private:
    std::mutex m_mutex;
};

std::string programFolder(const char* argv0) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) exe = std::filesystem::absolute(argv0);
    return exe.parent_path().string();
}

int usage() {
    std::cerr << "usage: KivServer [--headless] [--home DIR] [--seed-demo]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string home;
    bool seedDemo = false;
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--headless") {
            headless = true;
        } else if (a == "--home" && i + 1 < argc) {
            home = argv[++i];
        } else if (a == "--seed-demo") {
            seedDemo = true;
        } else {
            return usage();
        }
    }
    if (home.empty()) home = programFolder(argv[0]);
    std::error_code ec;
    std::filesystem::create_directories(home, ec);
    home = std::filesystem::absolute(home).string();

    kiv::server::InstanceLock lock(home);
    if (!lock.acquired()) return 0;

    // SIGTERM and SIGINT are taken by sigwait below; block them before any thread starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    kiv::server::raiseOpenFileLimit();
    // Without a display a window cannot open: serve headless then.
    const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
    if (!headless && display && !seedDemo) {
        QApplication app(argc, argv);
        // SIGTERM and SIGINT end the event loop; Stop follows below.
        std::thread([stopSignals] {
            int sig = 0;
            sigwait(&stopSignals, &sig);
            QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        }).detach();
        QApplication::setApplicationName("Kiv Server");
        QApplication::setApplicationVersion("1.0");
        QApplication::setQuitOnLastWindowClosed(false);
        kiv::server::ConsoleObserver observer;
        kiv::server::ServerCore core(home, observer);
        kiv::server::MessageBoxPrompts prompts;
        auto init = core.initialize();
        if (!init) {
            std::cerr << "KivServer: " << init.error() << std::endl;
            prompts.fail(nullptr, QString::fromStdString(core.texts().text(kiv::keys::kReinstall)) + "\n\n" +
                                      QString::fromStdString(init.error()));
            return 1;
        }
        kiv::server::ConsoleWindow window(core, observer, prompts);
        window.startServer();  // the server serves as soon as the program starts
        window.show();
        const int rc = app.exec();
        core.stop();
        return rc;
    }
    QCoreApplication app(argc, argv);  // Qt SQL loads its drivers through it
    StdoutObserver observer;
    kiv::server::ServerCore core(home, observer);
    auto init = core.initialize();
    if (!init) {
        std::cerr << "KivServer: " << init.error() << std::endl;
        return 1;
    }
    if (seedDemo) {
        auto seeded = core.database().run("", [](kiv::server::ServerDatabase& db) { return db.seedDemo(); });
        if (!seeded) {
            std::cerr << "KivServer: " << seeded.error() << std::endl;
            return 1;
        }
        std::cout << (seeded.value() ? "Demo company added." : "The directory already has users; nothing added.")
                  << std::endl;
        return 0;
    }
    auto started = core.start();
    if (!started) {
        std::cerr << "KivServer: " << started.error() << std::endl;
        return 1;
    }
    int sig = 0;
    sigwait(&stopSignals, &sig);
    core.stop();
    return 0;
}
