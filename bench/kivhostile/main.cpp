// kivhostile: what one hostile user's volume does to the server, at full
// size. Each attack runs against a fresh KivServer on free loopback ports
// (address space capped at 4 GB) and prints one row of a Markdown table.
//
//   kivhostile [--server PATH] [--seed PATH] [--workdir DIR] [--rows 1,3,5,6] [--scale F]
//
// Rows: 1 (offline "multchat" naming one user 10,000 times), 1b (naming
// 10,000 different users), 3 ("chat" flood to a name that is no user, with
// sign-ins meanwhile), 5 ("status" flood against 300 readers), 6 (kill -9
// during an offline flood). --scale shortens counts and durations (0.05 for
// a quick check). Works against older server builds of the same protocol:
// configuration keys a server does not know are ignored there.
#include <signal.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/kivhostile/Attacks.h"

namespace {

int usage() {
    std::cerr << "usage: kivhostile [--server PATH] [--seed PATH] [--workdir DIR] [--rows 1,1b,3,5,6] "
                 "[--scale F]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    kiv::bench::HostileOptions options;
    options.serverBinary = KIVHOSTILE_SERVER;
    options.seedBinary = KIVHOSTILE_SEED;
    options.workDir = "/tmp/kivhostile";
    std::string rowList = "1,3,5,6";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string v = argv[++i];
        if (a == "--server")
            options.serverBinary = v;
        else if (a == "--seed")
            options.seedBinary = v;
        else if (a == "--workdir")
            options.workDir = v;
        else if (a == "--rows")
            rowList = v;
        else if (a == "--scale")
            options.scale = std::atof(v.c_str());
        else
            return usage();
    }
    if (!(options.scale > 0)) return usage();

    const std::map<std::string, std::function<kiv::bench::AttackRow(const kiv::bench::HostileOptions&)>>
        attacks = {
            {"1", kiv::bench::offlineFanOutToOneUser}, {"1b", kiv::bench::offlineFanOutToManyUsers},
            {"3", kiv::bench::floodToUnknownReceiver}, {"5", kiv::bench::presenceFlood},
            {"6", kiv::bench::killDuringOfflineFlood},
        };
    std::vector<std::string> rows;
    std::stringstream list(rowList);
    for (std::string row; std::getline(list, row, ',');) {
        if (!attacks.count(row)) {
            std::cerr << "kivhostile: no row \"" << row << "\" (rows: 1, 1b, 3, 5, 6)\n";
            return 2;
        }
        rows.push_back(row);
    }

    ::signal(SIGPIPE, SIG_IGN);
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;  // hundreds of client connections
        setrlimit(RLIMIT_NOFILE, &files);
    }
    QCoreApplication app(argc, argv);  // Qt SQL loads its SQLite driver through it

    std::cout << "server: " << options.serverBinary << ", scale " << options.scale << "\n\n"
              << kiv::bench::tableHeader() << std::flush;
    bool allRan = true;
    for (const std::string& row : rows) {
        const kiv::bench::AttackRow result = attacks.at(row)(options);
        std::cout << kiv::bench::formatRow(result) << std::flush;
        allRan = allRan && !result.failed;
    }
    return allRan ? 0 : 1;
}
