/*
 * Writes an ALSA configuration into a fresh temporary folder and points XDG_CONFIG_HOME at it,
 * keeping the constructed object in a file-scope pointer that instance() hands out. Alongside it
 * are sound helpers at 8000 Hz: tone synthesis, conversion between samples and raw bytes, the
 * energy at one frequency by the Goertzel recurrence, and a decibel conversion. Whole files are
 * read and written through QFile. Only instance() depends on call order: it needs the constructor
 * to have run first.
 */
#include "MediaTestSupport.h"

#include <QFile>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kiv::media::test {

namespace {
// Set by the constructor; instance() throws while it is still null.
AlsaTestConfig* g_instance = nullptr;
}

AlsaTestConfig::AlsaTestConfig() {
    std::filesystem::create_directories(m_dir.file("alsa"));
    std::ofstream rc(m_dir.file("alsa/asoundrc"));
    rc << "pcm.mic {\n  type file\n  slave.pcm \"null\"\n  infile \"" << micInput()
       << "\"\n  file \"/dev/null\"\n  format \"raw\"\n}\n"
       << "pcm.spk {\n  type file\n  slave.pcm \"null\"\n  file \"" << speakerOutput()
       << "\"\n  format \"raw\"\n}\n";
    // Closing flushes the file, so the configuration is complete on disk before anything reads it.
    rc.close();
    ::setenv("XDG_CONFIG_HOME", m_dir.path().c_str(), 1);
    g_instance = this;
}

const AlsaTestConfig& AlsaTestConfig::instance() {
    if (!g_instance) throw std::logic_error("AlsaTestConfig is made in main()");
    return *g_instance;
}

// Sample i is amplitude·sin(2π·hz·(i+startSample)/8000), rounded. Passing the count already made
// as startSample lets a second call continue the same wave without a phase jump. Example: hz 1000,
// i 2, amplitude 8000 gives sin(π/2)·8000 = 8000.
std::vector<std::int16_t> tone(double hz, int samples, double amplitude, int startSample) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2.0 * std::numbers::pi * hz * (i + startSample) / 8000.0)));
    return out;
}

QByteArray toBytes(const std::vector<std::int16_t>& samples) {
    return QByteArray(reinterpret_cast<const char*>(samples.data()),
                      static_cast<qsizetype>(samples.size() * sizeof(std::int16_t)));
}

std::vector<std::int16_t> toSamples(const QByteArray& bytes) {
    // An odd trailing byte is dropped: 5 bytes give 2 samples.
    std::vector<std::int16_t> out(static_cast<std::size_t>(bytes.size()) / 2);
    if (!out.empty()) std::memcpy(out.data(), bytes.constData(), out.size() * 2);
    return out;
}

double energyAt(const std::vector<std::int16_t>& samples, double hz, std::size_t from, std::size_t count) {
    // A count of SIZE_MAX means "to the end", which also avoids overflowing from + count; end is
    // clamped to the vector's size.
    const std::size_t end = std::min(samples.size(), count == SIZE_MAX ? samples.size() : from + count);
    if (end <= from) return 0.0;
    const double w = 2.0 * std::numbers::pi * hz / 8000.0;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = from; i < end; ++i) {
        // Goertzel recurrence: s1 and s2 hold the last two filter states for the frequency bin at
        // hz.
        const double s = samples[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    const double n = static_cast<double>(end - from);
    // Dividing by n² removes the dependence on length. A matching sine of amplitude A gives a
    // magnitude near n·A/2, so the result is near A²/4.
    return power / (n * n);
}

double decibels(double ratio) {
    // A ratio of 100 gives 20 dB; a ratio of 0 gives minus infinity.
    return 10.0 * std::log10(ratio);
}

bool writeFile(const std::string& path, const QByteArray& bytes) {
    QFile f(QString::fromStdString(path));
    // False if the file cannot be opened or fewer bytes than given were written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const std::string& path) {
    QFile f(QString::fromStdString(path));
    // A file that cannot be opened reads as empty, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace kiv::media::test
