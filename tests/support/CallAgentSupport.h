#pragma once

// Clients in voice calls as separate processes (kiv_call_agent), each with
// sound devices of its own made of files: ALSA's file plugin records from a
// raw PCM file and plays into another, with no sound card.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestSupport.h"

namespace kiv::test {

inline constexpr int kVoiceRate = 8000;

// Voice-format samples (16-bit, 8000 Hz, mono): a sum of sines of equal
// amplitude.
inline std::vector<std::int16_t> tones(const std::vector<double>& hz, double seconds,
                                       double amplitude = 5000) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * kVoiceRate));
    for (std::size_t i = 0; i < out.size(); ++i) {
        double v = 0;
        for (double f : hz)
            v += amplitude * std::sin(2 * std::numbers::pi * f * static_cast<double>(i) / kVoiceRate);
        out[i] = static_cast<std::int16_t>(v);
    }
    return out;
}

inline void writePcm(const std::string& path, const std::vector<std::int16_t>& samples) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
}

inline std::vector<std::int16_t> readPcm(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                           (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    return out;
}

// Mean power of `samples` at `hz` (Goertzel over the whole run): a sine of
// amplitude A gives about A*A/4.
inline double powerAt(const std::vector<std::int16_t>& samples, double hz) {
    if (samples.empty()) return 0;
    const double w = 2 * std::numbers::pi * hz / kVoiceRate, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::int16_t x : samples) {
        const double s0 = x + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    const double n = static_cast<double>(samples.size());
    return power / (n * n);
}

inline double decibels(double ratio) {
    return 10 * std::log10(ratio <= 0 ? 1e-12 : ratio);
}

// The home of one agent: its folder, its microphone (what it "says", raw
// PCM) and its speaker (what it played), and the ALSA configuration that
// makes the two the default devices.
struct AgentHome {
    TempDir dir;
    std::string mic = dir.file("mic.raw");
    std::string speaker = dir.file("speaker.raw");

    explicit AgentHome(const std::vector<std::int16_t>& speech) {
        writePcm(mic, speech);
        writeFile(speaker, "");
        std::filesystem::create_directories(dir.file("xdg/alsa"));
        writeFile(dir.file("xdg/alsa/asoundrc"),
                  "pcm.!default { type asym; capture.pcm \"kivmic\"; playback.pcm \"kivspeaker\" }\n"
                  "pcm.kivmic { type file; slave.pcm \"null\"; infile \"" +
                      mic +
                      "\"; file \"/dev/null\"; format \"raw\" }\n"
                      "pcm.kivspeaker { type file; slave.pcm \"null\"; file \"" +
                      speaker + "\"; format \"raw\" }\n");
    }

    // The agent's command line, run through env(1) so that it finds its
    // devices (and so that it can be put into a network namespace).
    std::vector<std::string> command(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{"/usr/bin/env",
                                      "XDG_CONFIG_HOME=" + dir.file("xdg"),
                                      "ASAN_OPTIONS=detect_leaks=0",
                                      buildDir() + "/tests/client/kiv_call_agent",
                                      "--home",
                                      dir.path()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
};

}  // namespace kiv::test
