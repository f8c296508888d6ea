// kivvideobench: the video path of a call, measured end to end in one
// process: two call ends, each with a test-pattern camera at 15 pictures a
// second, a fresh XviD encoder per picture on the camera's thread, "video"
// datagrams over loopback UDP, and on the GUI thread the reassembly, the
// decoding and the drawing into a picture widget (offscreen).
//
//   kivvideobench [--seconds N]      (default 20 per picture size)
//
// For 160 x 120 and 352 x 288 it prints the pictures sent and shown per
// second, the delay from a picture captured to the same picture shown
// (p50 and max), the CPU time per call end as a share of one core, and the
// GUI thread's longest stall (a 2 ms timer's longest late tick).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CallFigures.h"
#include "client/media/TestPatternSource.h"
#include "client/media/VideoReceiver.h"
#include "client/media/VideoSender.h"
#include "client/media/XvidCodec.h"
#include "client/ui/VideoView.h"
#include "common/Datagrams.h"

namespace {

using namespace kiv;

using bench::cpuMicroseconds;
using bench::percentile;

struct End {
    QUdpSocket socket;
    std::unique_ptr<media::TestPatternSource> camera;
    std::unique_ptr<media::VideoSender> sender;
    std::unique_ptr<media::VideoReceiver> receiver;
    client::VideoView view;
    End* peer = nullptr;
    const QElapsedTimer* clock = nullptr;
    std::mutex lock;
    std::map<std::int32_t, double> captured;  // frame number -> ms, guarded by lock
    std::int32_t arriving = 0;                // frame whose last fragment is being received
    std::vector<double> delays;
    std::uint64_t shown = 0;
};

struct Figures {
    double sentPerSecond = 0, shownPerSecond = 0, delayP50 = 0, delayMax = 0, cpuPercent = 0, stallMs = 0;
    std::uint64_t bytesPerFrame = 0;
};

Figures run(int width, int height, double seconds, QApplication& app) {
    QElapsedTimer clock;
    clock.start();
    auto codec = std::make_shared<media::XvidCodec>();
    if (!codec->init()) {
        std::fprintf(stderr, "kivvideobench: the XviD library did not load\n");
        std::exit(1);
    }
    End a, b;
    a.peer = &b;
    b.peer = &a;
    for (End* e : {&a, &b}) {
        End& end = *e;
        end.clock = &clock;
        end.socket.bind(QHostAddress::LocalHost, 0);
        end.view.resize(width, height);
        end.view.setScaling(client::VideoView::Scaling::Proportional);
        end.view.show();
        end.receiver = std::make_unique<media::VideoReceiver>(codec);
        end.receiver->setFrameHandler([&end](const media::VideoFrame& frame) {
            end.view.showFrame(media::videoFrameImage(frame));
            ++end.shown;
            std::lock_guard guard(end.peer->lock);
            const auto it = end.peer->captured.find(end.arriving);
            if (it != end.peer->captured.end()) {
                end.delays.push_back(double(end.clock->nsecsElapsed()) / 1e6 - it->second);
                end.peer->captured.erase(end.peer->captured.begin(), std::next(it));
            }
        });
    }
    for (End* e : {&a, &b}) {
        End& end = *e;
        const int fd = static_cast<int>(end.socket.socketDescriptor());
        const quint16 peerPort = end.peer->socket.localPort();
        end.sender = std::make_unique<media::VideoSender>(
            codec,
            [peerPort]() -> std::optional<media::VideoTarget> {
                return media::VideoTarget{"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", "127.0.0.1", peerPort};
            },
            [fd](const QByteArray& datagram, const QString&, quint16 port) {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(port);
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                ::sendto(fd, datagram.constData(), size_t(datagram.size()), MSG_DONTWAIT,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to);
            });
        QObject::connect(&end.socket, &QUdpSocket::readyRead, &app, [&end] {
            while (end.socket.hasPendingDatagrams()) {
                const QByteArray d = end.socket.receiveDatagram().data();
                const auto parsed = common::parseDatagram(
                    common::ByteView(reinterpret_cast<const std::uint8_t*>(d.constData()),
                                     std::size_t(d.size())),
                    common::Side::Client);
                if (!parsed || !std::holds_alternative<common::VideoDatagram>(*parsed)) continue;
                const auto& v = std::get<common::VideoDatagram>(*parsed);
                end.arriving = v.frameNo;
                end.receiver->received(v);
            }
        });
        end.camera = std::make_unique<media::TestPatternSource>();
    }
    // The GUI thread's stalls: how late a 2 ms timer ticks at worst.
    double lastTick = 0, stall = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(2);
    QObject::connect(&ticker, &QTimer::timeout, &app, [&] {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        if (lastTick > 0) stall = std::max(stall, now - lastTick - 2);
        lastTick = now;
    });
    // Settle for half a second, then measure.
    QTimer::singleShot(500, &app, [&] { ticker.start(); });

    const qint64 cpuBefore = cpuMicroseconds();
    QElapsedTimer wall;
    wall.start();
    for (End* e : {&a, &b}) {
        End& end = *e;
        end.camera->start(width, height, 66667, [&end](const media::VideoFrame& frame) {
            {
                std::lock_guard guard(end.lock);
                end.captured[end.sender->nextFrameNo()] = double(end.clock->nsecsElapsed()) / 1e6;
            }
            end.sender->send(frame);
        });
    }
    QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);
    app.exec();
    for (End* e : {&a, &b}) e->camera->stop();
    const double wallS = double(wall.nsecsElapsed()) / 1e9;
    const double cpuMs = double(cpuMicroseconds() - cpuBefore) / 1000;
    ticker.stop();

    Figures f;
    std::vector<double> delays;
    std::uint64_t frames = 0, bytes = 0, shown = 0;
    for (End* e : {&a, &b}) {
        delays.insert(delays.end(), e->delays.begin(), e->delays.end());
        const auto c = e->sender->counters();
        frames += c.frames;
        bytes += c.bytes;
        shown += e->shown;
    }
    f.sentPerSecond = double(frames) / 2 / wallS;
    f.shownPerSecond = double(shown) / 2 / wallS;
    f.delayP50 = percentile(delays, 0.5);
    f.delayMax = percentile(delays, 1.0);
    f.cpuPercent = cpuMs / 2 / (wallS * 1000) * 100;
    f.stallMs = stall;
    f.bytesPerFrame = frames ? bytes / frames : 0;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 20;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    QApplication app(argc, argv);
    std::printf(
        "kivvideobench: two call ends in one process, test-pattern cameras at 15/s, loopback UDP, "
        "offscreen\n");
    std::printf(
        "| size | sent/s | shown/s | bytes/frame | capture to shown p50 | max | CPU per call end | GUI "
        "longest stall |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const auto& [w, h] : {std::pair{160, 120}, std::pair{352, 288}}) {
        const Figures f = run(w, h, seconds, app);
        std::printf("| %d x %d | %.1f | %.1f | %llu | %.1f ms | %.1f ms | %.1f %% | %.1f ms |\n", w, h,
                    f.sentPerSecond, f.shownPerSecond, (unsigned long long)f.bytesPerFrame, f.delayP50,
                    f.delayMax, f.cpuPercent, f.stallMs);
    }
    return 0;
}
