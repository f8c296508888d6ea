#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "TempDir.h"
#include "Wait.h"

namespace kiv::media::test {

// ALSA devices without a sound card, written into a fresh folder that
// XDG_CONFIG_HOME points at for the whole test process:
//   "mic": records the bytes of micInput() (as fast as it is read),
//   "spk": writes what it plays into speakerOutput().
// Constructed in main() before any ALSA call.
class AlsaTestConfig {
  public:
    AlsaTestConfig();
    static const AlsaTestConfig& instance();
    std::string micInput() const { return m_dir.file("mic-in.raw"); }
    std::string speakerOutput() const { return m_dir.file("spk-out.raw"); }
    const std::string& folder() const { return m_dir.path(); }

  private:
    kiv::test::TempDir m_dir;
};

// Waiting with the event loop running (see Wait.h).
using kiv::test::spin;
using kiv::test::waitFor;

// Sound made up for tests, 16-bit samples at 8000 Hz.
std::vector<std::int16_t> tone(double hz, int samples, double amplitude = 8000.0, int startSample = 0);
QByteArray toBytes(const std::vector<std::int16_t>& samples);
std::vector<std::int16_t> toSamples(const QByteArray& bytes);
// Energy of `samples` at frequency `hz` (Goertzel), normalised so that a
// sine of amplitude A over the whole range gives about A*A/4.
double energyAt(const std::vector<std::int16_t>& samples, double hz, std::size_t from = 0,
                std::size_t count = SIZE_MAX);
double decibels(double ratio);

bool writeFile(const std::string& path, const QByteArray& bytes);
QByteArray readFile(const std::string& path);

}  // namespace kiv::media::test
