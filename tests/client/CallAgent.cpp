// kiv_call_agent: one client that signs in and takes part in a voice call by
// itself, for tests and benchmarks that need clients as separate processes
// (in network namespaces, or with sound devices of their own).
//
//   kiv_call_agent --home DIR --server HOST:PORT --user ID --password PW
//                  [--call PEER | --answer] [--video] [--talk SECONDS] [--hang-up]
//                  [--local-addresses A,B] [--give-up SECONDS]
//
// The client is the real one (services, conversation window offscreen, the
// sound devices ALSA gives it: point ALSA at a file-backed configuration).
// --call places a voice call (--video: a video call) to PEER once signed
// in; --answer accepts the first invitation. The camera is the test
// pattern. Once the media run, the call lasts --talk seconds
// (default 5), then the agent stops it (--hang-up) or waits for the peer to.
// It prints one line per event on standard output:
//   signed-in | invited | accepted | active IP:PORT DIRECT | ended
//   figures captured=N sent=N received=N played=N dropped=N cpu-ms=N
//           video-frames-sent=N video-pictures-shown=N
// and exits 0 after a call that ran, 1 otherwise (sign-in failed, no call
// within --give-up seconds, default 30).
#include <sys/resource.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <iostream>

#include "client/core/ClientCore.h"
#include "client/media/Cameras.h"
#include "client/ui/ChatWindow.h"
#include "client/ui/ClientWindows.h"
#include "client/ui/Prompter.h"

namespace {

using namespace kiv::client;

void say(const QString& line) {
    std::cout << line.toStdString() << std::endl;
}

// Boxes are printed, questions answered "Yes".
class PrintingPrompter : public Prompter {
  public:
    void show(QWidget*, MessageKind, const QString& text) override { say("box " + text); }
    void notify(QWidget*, MessageKind, const QString& text) override { say("box " + text); }
    bool ask(QWidget*, const QString&) override { return true; }
};

qint64 cpuMilliseconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000LL +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

struct Arguments {
    QString home, host, user, password, call;
    quint16 port = 0;
    bool answer = false, hangUp = false, video = false;
    double talkSeconds = 5, giveUpSeconds = 30;
    std::optional<QStringList> localAddresses;
};

std::optional<Arguments> parse(const QStringList& args) {
    Arguments a;
    for (int i = 0; i < args.size(); ++i) {
        const QString& k = args[i];
        auto value = [&]() -> QString { return i + 1 < args.size() ? args[++i] : QString(); };
        if (k == "--home")
            a.home = value();
        else if (k == "--server") {
            const QStringList hp = value().split(':');
            if (hp.size() != 2) return std::nullopt;
            a.host = hp[0];
            a.port = static_cast<quint16>(hp[1].toUInt());
        } else if (k == "--user")
            a.user = value();
        else if (k == "--password")
            a.password = value();
        else if (k == "--call")
            a.call = value();
        else if (k == "--answer")
            a.answer = true;
        else if (k == "--hang-up")
            a.hangUp = true;
        else if (k == "--video")
            a.video = true;
        else if (k == "--talk")
            a.talkSeconds = value().toDouble();
        else if (k == "--give-up")
            a.giveUpSeconds = value().toDouble();
        else if (k == "--local-addresses")
            a.localAddresses = value().split(',', Qt::SkipEmptyParts);
        else
            return std::nullopt;
    }
    if (a.home.isEmpty() || a.host.isEmpty() || a.user.isEmpty() || (a.call.isEmpty() && !a.answer))
        return std::nullopt;
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const auto args = parse(QApplication::arguments().mid(1));
    if (!args) {
        std::cerr << "usage: kiv_call_agent --home DIR --server HOST:PORT --user ID --password PW "
                     "(--call PEER | --answer) [--video] [--talk S] [--hang-up] [--local-addresses A,B] "
                     "[--give-up S]\n";
        return 2;
    }
    ClientOptions options;
    options.home = args->home;
    options.localAddresses = args->localAddresses;
    ClientCore core(options);
    QString error;
    if (!core.create(&error)) {
        std::cerr << "kiv_call_agent: " << error.toStdString() << "\n";
        return 1;
    }
    // The camera of a video call: the test pattern, chosen as the set-up
    // wizard would store it.
    core.settings().write(
        {}, settings::kCameraDriver.name,
        QString::number(kiv::media::Cameras::list().indexOf(kiv::media::Cameras::testPatternName())));
    PrintingPrompter prompter;
    int result = 1;
    {
        ClientWindows windows(core, prompter, nullptr);
        // The agent answers no dialogs: a call goes ahead with the default devices.
        core.calls().runWizard = {};
        QObject::connect(&core.events(), &ClientEvents::signedInChanged, &app, [&](bool in, bool) {
            if (!in) return;
            say("signed-in");
            if (!args->call.isEmpty()) windows.startCall(args->call, args->video, true);
        });
        core.session().signIn(args->user, args->password, ServerEndpoint{args->host, args->port, {}});

        // Watch the call in whichever window holds it.
        CallPhase last = CallPhase::Idle;
        bool ran = false;
        QTimer talk;
        talk.setSingleShot(true);
        QTimer watch;
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, &app, [&] {
            for (ConversationHandle* h : core.windows().conversations()) {
                auto* w = dynamic_cast<ChatWindow*>(h);
                if (!w) continue;
                const CallSlot& c = w->call();
                if (c.phase == last) continue;
                last = c.phase;
                if (c.phase == CallPhase::Invited) {
                    say("invited");
                    if (args->answer) {
                        core.calls().accept(*w);
                        say("accepted");
                    }
                } else if (c.phase == CallPhase::Active) {
                    ran = true;
                    say(QString("active %1:%2 %3").arg(c.peerMediaIp).arg(c.peerMediaPort).arg(c.peerDirect));
                    talk.callOnTimeout(&app, [&, w] {
                        if (args->hangUp && w->call().phase == CallPhase::Active) w->stopButton->click();
                    });
                    talk.start(static_cast<int>(args->talkSeconds * 1000));
                } else if (c.phase == CallPhase::Idle && ran) {
                    say("ended");
                    QTimer::singleShot(300, &app, &QCoreApplication::quit);
                }
            }
        });
        watch.start();
        // A peer that does not hang up: the agent that talked ends by itself.
        QTimer giveUp;
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, &app, [&] {
            if (!ran) say("no call");
            QCoreApplication::quit();
        });
        giveUp.start(static_cast<int>(args->giveUpSeconds * 1000));
        app.exec();
        const CallAudio::Figures f = core.callAudio().figures();
        const CallVideo::Figures v = core.callVideo().figures();
        say(QString("figures captured=%1 sent=%2 received=%3 played=%4 dropped=%5 cpu-ms=%6 "
                    "video-frames-sent=%7 video-pictures-shown=%8")
                .arg(f.captured)
                .arg(f.sent)
                .arg(f.received)
                .arg(f.played)
                .arg(f.dropped)
                .arg(cpuMilliseconds())
                .arg(v.framesSent)
                .arg(v.picturesShown));
        result = ran ? 0 : 1;
    }
    return result;
}
