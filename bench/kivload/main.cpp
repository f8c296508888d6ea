// kivload: loads a KivServer the way a company would, on loopback only, and
// prints one table row per scenario; relay rows are measured against the
// baseline relay in the same run.
//
//   kivload [--profile tiny|short|full] [--scenarios 1,2,...] [-N n] [-D d[,d]]
//           [--idle n] [-P pairs] [-R r[,r]] [-K items] [--file-mib m]
//           [--seconds s] [--window w] [--inflight f] [--workdir DIR]
//           [--server PATH] [--seed PATH] [--baseline PATH]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/kivload/Net.h"
#include "bench/kivload/Scenarios.h"

using kiv::bench::Options;
using kiv::bench::Row;

namespace {

// Splits on commas and converts each piece with std::stoi, so "1,,2" or "x" throws; main catches
// that and prints usage. An empty string gives an empty list.
std::vector<int> intList(const std::string& text) {
    std::vector<int> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) out.push_back(std::stoi(item));
    return out;
}

// Sets only the fields listed for each profile. "short" changes no field, so it means the Options
// defaults, and "full" leaves signInFlight and window as they already are.
void applyProfile(Options& o, const std::string& name) {
    o.profile = name;
    if (name == "tiny") {  // proves the tools work, in seconds
        o.clients = 20;
        o.directories = {20};
        o.signInFlight = 5;
        o.idleSessions = 50;
        o.pairs = 2;
        o.window = 16;
        o.rates = {500};
        o.seconds = 0.5;
        o.offlineItems = 50;
        o.fileBytes = 1 << 20;
    } else if (name == "full") {
        o.clients = 1000;
        o.directories = {1000, 10000};
        o.idleSessions = 10000;
        o.pairs = 50;
        o.rates = {2000, 20000};
        o.seconds = 10;
        o.offlineItems = 10000;
        o.fileBytes = 1ll << 30;
    } else if (name != "short") {
        // This exception reaches main's catch and ends the run with usage and exit code 2.
        throw std::invalid_argument("unknown profile " + name);
    }
}

// Prints the cells in header order as a Markdown table row, for example cells "1" and "x" give "|
// 1 | x |".
void printRow(const Row& r) {
    const std::string cells[] = {r.number, r.scenario, r.parameters, r.server, r.baseline, r.ratio, r.target};
    std::string line = "|";
    for (const std::string& c : cells) line += " " + c + " |";
    std::cout << line << std::endl;
}

int usage(const char* what) {
    std::cerr << "kivload: " << what
              << "\nusage: kivload [--profile tiny|short|full] [--scenarios 1,2,...] [-N n] [-D d[,d]] [--idle n]"
                 " [-P pairs] [-R r[,r]] [-K items] [--file-mib m] [--seconds s] [--window w] [--inflight f]"
                 " [--workdir DIR] [--server PATH] [--seed PATH] [--baseline PATH]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // With SIGPIPE ignored, writing to a socket whose peer has closed returns an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    kiv::bench::raiseFileLimit();
    Options o;
    o.serverBinary = KIVLOAD_SERVER;
    o.seedBinary = KIVLOAD_SEED;
    o.baselineBinary = KIVLOAD_BASELINE;
    // TMPDIR overrides the /tmp default, and --workdir, read later, overrides both.
    if (const char* tmp = std::getenv("TMPDIR")) o.workDir = tmp;
    try {
        // The profile first, so that single options can change it.
        for (int i = 1; i + 1 < argc; ++i)
            if (std::string(argv[i]) == "--profile") applyProfile(o, argv[i + 1]);
        // Applies the last --profile seen again, or the default "short" when none was given,
        // before any single option is read.
        applyProfile(o, o.profile);
        // Every option takes exactly one value, so the loop reads name and value in pairs, and a
        // trailing name without a value ends with usage.
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (i + 1 >= argc) return usage(("missing value after " + a).c_str());
            const std::string v = argv[++i];
            if (a == "--profile") continue;
            else if (a == "--scenarios") {
                o.scenarios.clear();
                // The list replaces the default set. Duplicates collapse, and numbers with no
                // scenario below are kept but run nothing.
                for (int s : intList(v)) o.scenarios.insert(s);
            } else if (a == "-N") o.clients = std::stoi(v);
            else if (a == "-D") o.directories = intList(v);
            else if (a == "--idle") o.idleSessions = std::stoi(v);
            else if (a == "-P") o.pairs = std::stoi(v);
            else if (a == "-R") o.rates = intList(v);
            else if (a == "-K") o.offlineItems = std::stoi(v);
            else if (a == "--file-mib") o.fileBytes = std::stoll(v) << 20;
            else if (a == "--seconds") o.seconds = std::stod(v);
            else if (a == "--window") o.window = std::stoi(v);
            else if (a == "--inflight") o.signInFlight = std::stoi(v);
            else if (a == "--workdir") o.workDir = v;
            else if (a == "--server") o.serverBinary = v;
            else if (a == "--seed") o.seedBinary = v;
            else if (a == "--baseline") o.baselineBinary = v;
            else return usage(("unknown option " + a).c_str());
        }
    } catch (const std::exception& e) {
        // Bad numbers from stoi, stoll or stod and unknown profiles all end here with exit code 2.
        return usage(e.what());
    }

    std::cout << "| # | scenario | parameters | KivServer | baseline | server/baseline | target |\n"
              << "|---|---|---|---|---|---|---|" << std::endl;
    bool failed = false;
    auto emit = [&](const std::vector<Row>& rows) {
        for (const Row& r : rows) {
            printRow(r);
            // rfind with position 0 tests for a "FAILED" prefix. A failed cell does not stop later
            // scenarios; it only changes the exit code.
            if (r.server.rfind("FAILED", 0) == 0 || r.baseline.rfind("FAILED", 0) == 0) failed = true;
        }
    };
    const auto has = [&](int s) { return o.scenarios.count(s) > 0; };
    if (has(1)) emit(kiv::bench::signInStorm(o));
    if (has(2)) emit(kiv::bench::idleSessions(o));
    // One call serves both scenarios, and the flags tell it which rows to produce.
    if (has(3) || has(4)) emit(kiv::bench::relay(o, has(3), has(4)));
    if (has(5)) emit(kiv::bench::presenceFanOut(o));
    if (has(6)) emit(kiv::bench::offlineStore(o));
    if (has(7)) emit(kiv::bench::fileRelay(o));
    // Exit codes are 0 when every row measured, 1 when any cell failed, and 2 for bad arguments.
    return failed ? 1 : 0;
}
