#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kiv::bench {

// What one run measures and where the programs are.
struct Options {
    std::string serverBinary;
    std::string seedBinary;
    std::string baselineBinary;
    std::string workDir = "/tmp";
    std::string profile = "short";
    std::set<int> scenarios{1, 2, 3, 4, 5, 6, 7};

    int clients = 1000;                       // N of the sign-in storm and the presence fan-out
    std::vector<int> directories{1000};       // D of the sign-in storm, one row each
    int signInFlight = 50;                    // sign-ins in flight
    int idleSessions = 2000;                  // N of the idle scenario
    int pairs = 50;                           // P of relay throughput and latency
    int window = 256;                         // records a relay pair may have in flight
    std::vector<int> rates{2000, 20000};      // R of relay latency, one row each
    double seconds = 3;                       // measured time of relay throughput and latency
    int offlineItems = 10000;                 // K of the offline store
    std::int64_t fileBytes = 256ll << 20;     // size of the relayed file
};

// One line of the result table.
struct Row {
    std::string number, scenario, parameters, server, baseline, ratio, target;
};

// Each runs one scenario (against a server, and the baseline where there is
// one, started for it) and returns its rows.
std::vector<Row> signInStorm(const Options& o);
std::vector<Row> idleSessions(const Options& o);
// Scenarios 3 and 4 share their server and baseline processes.
std::vector<Row> relay(const Options& o, bool throughput, bool latency);
std::vector<Row> presenceFanOut(const Options& o);
std::vector<Row> offlineStore(const Options& o);
std::vector<Row> fileRelay(const Options& o);

}  // namespace kiv::bench
