// kivvoicebench: the voice path of a call, measured end to end in one
// process: two call ends, each with its own capture and playback devices
// (ALSA's file plugin, paced like a sound card) and its own G.729A channel,
// sending "audio" datagrams to each other over loopback UDP.
//
//   kivvoicebench [--seconds N]      (default 30)
//
// Each microphone says a 20 ms beep every 500 ms (the two ends half a
// period apart). Reported, for both directions together:
//   - mouth to ear: from the capture buffer holding a beep's start to the
//     decoded buffer holding it being queued for playing; split into the
//     wait for the datagram's six frames to fill (framing) and the rest;
//   - CPU time of the process per call end, as a share of one core;
//   - datagrams sent, received, played and dropped by the receiving end.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "TempDir.h"
#include "CallFigures.h"
#include "client/media/AudioCapture.h"
#include "client/media/AudioFormat.h"
#include "client/media/AudioPlayback.h"
#include "client/media/AudioSystem.h"
#include "client/media/PlaybackSink.h"
#include "client/media/VoiceChannel.h"
#include "common/Datagrams.h"

namespace {

using namespace kiv;

constexpr int kRate = 8000;
constexpr double kLoud = 1000;  // RMS above which a buffer holds the beep

double rms(const char* data, int size) {
    const auto* s = reinterpret_cast<const std::int16_t*>(data);
    const int n = size / 2;
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += double(s[i]) * s[i];
    return n ? std::sqrt(sum / n) : 0;
}

// Silence with a 20 ms 1 kHz beep every 500 ms, the first at `offsetMs`.
void writeBeeps(const std::string& path, double seconds, int offsetMs) {
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const long ms = static_cast<long>(i * 1000 / kRate);
        if (ms >= offsetMs && (ms - offsetMs) % 500 < 20)
            pcm[i] =
                static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 1000 * double(i) / kRate));
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
}

using bench::cpuMicroseconds;
using bench::percentile;

// One end of the call: devices, channel, socket, and the times of beeps.
struct End {
    media::AudioSystem system;
    media::AudioCapture capture{system};
    media::AudioPlayback playback{system};
    QUdpSocket socket;
    std::unique_ptr<media::VoiceChannel> channel;
    End* peer = nullptr;
    const QElapsedTimer* clock = nullptr;
    bool loud = false, heard = false;
    std::vector<double> beepCaptured, beepSent, beepPlayed;  // ms
    bool beepWaiting = false;                                // a beep's frames are not sent yet

    End(const QString& mic, const QString& speaker) : system(mic, speaker) {}

    // Decoded sound is timed on its way to the device.
    struct TimingSink : media::PlaybackSink {
        End& end;
        explicit TimingSink(End& e) : end(e) {}
        bool isOpen() const override { return end.playback.isOpen(); }
        void play(const char* data, int size) override {
            const bool now = rms(data, size) > kLoud;
            if (now && !end.heard) end.beepPlayed.push_back(double(end.clock->nsecsElapsed()) / 1e6);
            end.heard = now;
            end.playback.play(data, size);
        }
    } sink{*this};
};

}  // namespace

int main(int argc, char** argv) {
    double seconds = 30;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    }
    kiv::test::TempDir dir;
    writeBeeps(dir.file("a.raw"), seconds + 5, 100);
    writeBeeps(dir.file("b.raw"), seconds + 5, 350);
    std::string rc;
    for (const char* who : {"a", "b"}) {
        rc += std::string("pcm.mic") + who + " { type file; slave.pcm \"null\"; infile \"" +
              dir.file(std::string(who) + ".raw") + "\"; file \"/dev/null\"; format \"raw\" }\n";
        rc += std::string("pcm.speaker") + who + " { type file; slave.pcm \"null\"; file \"" +
              dir.file(std::string(who) + "-heard.raw") + "\"; format \"raw\" }\n";
    }
    std::filesystem::create_directories(dir.file("xdg/alsa"));
    std::ofstream(dir.file("xdg/alsa/asoundrc")) << rc;
    // alsa-lib reads its configuration once, at the first device opened.
    setenv("XDG_CONFIG_HOME", dir.file("xdg").c_str(), 1);
    QCoreApplication app(argc, argv);

    QElapsedTimer clock;
    clock.start();
    End a("mica", "speakera"), b("micb", "speakerb");
    a.peer = &b;
    b.peer = &a;
    const std::string session = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
    for (End* e : {&a, &b}) {
        End& end = *e;
        end.clock = &clock;
        end.socket.bind(QHostAddress::LocalHost, 0);
        end.channel = std::make_unique<media::VoiceChannel>(
            session, common::CodePage::utf8(), [&end](const QByteArray& datagram) {
                if (end.beepWaiting) {
                    end.beepSent.push_back(double(end.clock->nsecsElapsed()) / 1e6);
                    end.beepWaiting = false;
                }
                end.socket.writeDatagram(datagram, QHostAddress::LocalHost, end.peer->socket.localPort());
            });
        end.capture.setDataHandler([&end](const QByteArray& pcm) {
            const bool now = rms(pcm.constData(), static_cast<int>(pcm.size())) > kLoud;
            if (now && !end.loud) {
                end.beepCaptured.push_back(double(end.clock->nsecsElapsed()) / 1e6);
                end.beepWaiting = true;
            }
            end.loud = now;
            end.channel->captured(pcm);
        });
        end.playback.setDoneHandler([&end] { end.channel->playbackDone(); });
        QObject::connect(&end.socket, &QUdpSocket::readyRead, &app, [&end] {
            while (end.socket.hasPendingDatagrams()) {
                const QByteArray d = end.socket.receiveDatagram().data();
                const auto parsed = common::parseDatagram(
                    common::ByteView(reinterpret_cast<const std::uint8_t*>(d.constData()),
                                     std::size_t(d.size())),
                    common::Side::Client);
                if (parsed && std::holds_alternative<common::AudioDatagram>(*parsed))
                    end.channel->received(std::get<common::AudioDatagram>(*parsed), &end.sink);
            }
        });
    }
    const qint64 cpuBefore = cpuMicroseconds();
    QElapsedTimer wall;
    wall.start();
    for (End* e : {&a, &b}) {
        if (!e->capture.open(&media::kVoiceFormat, 0) || !e->playback.open(&media::kVoiceFormat, 0)) {
            std::fprintf(stderr, "kivvoicebench: the file-backed sound devices did not open\n");
            return 1;
        }
    }
    QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);
    app.exec();
    const double wallMs = double(wall.nsecsElapsed()) / 1e6;
    const double cpuMs = double(cpuMicroseconds() - cpuBefore) / 1000;
    // The microphones stop; what is on its way still arrives.
    for (End* e : {&a, &b}) e->capture.close();
    QTimer::singleShot(300, &app, &QCoreApplication::quit);
    app.exec();
    for (End* e : {&a, &b}) e->playback.close();

    // Pair each captured beep with the sending of its datagram and with the
    // first loud buffer the other end queued after it.
    std::vector<double> total, framing, rest;
    for (End* from : {&a, &b}) {
        const End* to = from->peer;
        std::size_t sent = 0, played = 0;
        for (double t : from->beepCaptured) {
            while (sent < from->beepSent.size() && from->beepSent[sent] < t) ++sent;
            while (played < to->beepPlayed.size() && to->beepPlayed[played] < t) ++played;
            if (sent == from->beepSent.size() || played == to->beepPlayed.size()) break;
            total.push_back(to->beepPlayed[played] - t);
            framing.push_back(from->beepSent[sent] - t);
            rest.push_back(to->beepPlayed[played] - from->beepSent[sent]);
        }
    }
    std::printf("kivvoicebench: a %.0f s two-way call in one process, loopback UDP, file-backed devices\n",
                wallMs / 1000);
    std::printf("| measurement | p50 | max |\n|---|---|---|\n");
    std::printf("| mouth to ear, capture buffer to playback queue (%zu beeps) | %.1f ms | %.1f ms |\n",
                total.size(), percentile(total, 0.5), percentile(total, 1.0));
    std::printf("| of which framing (six 10 ms frames per datagram) | %.1f ms | %.1f ms |\n",
                percentile(framing, 0.5), percentile(framing, 1.0));
    std::printf("| of which network, decoding and queueing | %.1f ms | %.1f ms |\n", percentile(rest, 0.5),
                percentile(rest, 1.0));
    std::printf("CPU per call end: %.2f %% of one core (%.0f ms CPU for two ends in %.0f ms)\n",
                cpuMs / 2 / wallMs * 100, cpuMs, wallMs);
    for (End* e : {&a, &b}) {
        const auto& out = e->channel->counters();
        const auto& in = e->peer->channel->counters();
        std::printf("%s -> %s: sent %llu, received %llu, played %llu, dropped (queue full) %llu, lost %lld\n",
                    e == &a ? "a" : "b", e == &a ? "b" : "a", (unsigned long long)out.sent,
                    (unsigned long long)in.received, (unsigned long long)in.played,
                    (unsigned long long)in.droppedFull, (long long)out.sent - (long long)in.received);
    }
    return 0;
}
