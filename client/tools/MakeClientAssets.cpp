// Writes the client's installation files into a folder: the status
// pictures "bmp/*.bmp" (drawn by artwork::statusPicture) and the sounds
// "Sound/*.wav" (short synthesised chimes and the speaker test melody,
// 8 kHz 16-bit mono).
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <vector>

#include "client/ui/Artwork.h"

namespace {

struct Note {
    double hz;
    double seconds;
};

void putLe(QByteArray& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

QByteArray wave(const std::vector<Note>& notes) {
    const int rate = 8000;
    QByteArray pcm;
    for (const Note& n : notes) {
        const int count = static_cast<int>(n.seconds * rate);
        for (int i = 0; i < count; ++i) {
            const double t = static_cast<double>(i) / rate;
            const double envelope = std::exp(-4.0 * t / n.seconds) * std::min(1.0, i / 80.0);
            const double v = n.hz > 0 ? 0.45 * envelope * std::sin(2 * M_PI * n.hz * t) : 0.0;
            putLe(pcm, static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 32767)), 2);
        }
    }
    QByteArray out("RIFF");
    putLe(out, static_cast<std::uint32_t>(36 + pcm.size()), 4);
    out.append("WAVEfmt ");
    putLe(out, 16, 4);
    putLe(out, 1, 2);  // PCM
    putLe(out, 1, 2);  // mono
    putLe(out, rate, 4);
    putLe(out, rate * 2, 4);  // bytes per second
    putLe(out, 2, 2);         // block align
    putLe(out, 16, 2);        // bits
    out.append("data");
    putLe(out, static_cast<std::uint32_t>(pcm.size()), 4);
    return out + pcm;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: kiv_make_client_assets FOLDER\n";
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath("bmp") || !dir.mkpath("Sound")) return 1;
    for (const QString& name : kiv::client::artwork::statusPictureNames())
        if (!kiv::client::artwork::statusPicture(name).save(dir.filePath("bmp/" + name), "BMP")) return 1;
    const struct {
        const char* name;
        std::vector<Note> notes;
    } sounds[] = {
        {"Online.wav", {{660, 0.12}, {880, 0.25}}},
        {"Offline.wav", {{880, 0.12}, {587, 0.25}}},
        {"Sent.wav", {{1046, 0.15}}},
        {"Msg.wav", {{784, 0.1}, {0, 0.03}, {1046, 0.2}}},
        // The caller's ring-back and the callee's ringing, each shorter
        // than the 3 s between rings.
        {"Call.wav", {{440, 0.4}, {0, 0.2}, {440, 0.4}}},
        {"Receive.wav",
         {{659, 0.12}, {784, 0.12}, {988, 0.12}, {0, 0.1}, {659, 0.12}, {784, 0.12}, {988, 0.2}}},
        // The set-up wizard's speaker test, played in a loop: a C major
        // arpeggio up and back down, then a rest before it starts again.
        {"TestSnd.wav",
         {{523, 0.16}, {659, 0.16}, {784, 0.16}, {1046, 0.3}, {784, 0.16}, {659, 0.16}, {523, 0.3}, {0, 0.3}}},
    };
    for (const auto& s : sounds)
        if (!writeFile(dir.filePath(QString("Sound/") + s.name), wave(s.notes))) return 1;
    return 0;
}
