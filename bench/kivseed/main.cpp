// kivseed: fills a server home's directory with many users for load tests,
// in one transaction with one prepared statement.
//
//   kivseed --home DIR --users N [--prefix u] [--password-prefix p]
//
// Users are named u1 .. uN with passwords p1 .. pN. The database is the one
// DIR/config.ini names (SQLite kivserver.db by default); missing tables are
// created. Run it while no server uses the home.
#include <QCoreApplication>

#include <chrono>
#include <iostream>
#include <string>

#include "server/core/ServerConfig.h"
#include "server/core/ServerDatabase.h"

int main(int argc, char** argv) {
    std::string home, prefix = "u", passwordPrefix = "p";
    long long users = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--home") home = v;
        else if (a == "--users") users = std::stoll(v);
        else if (a == "--prefix") prefix = v;
        else if (a == "--password-prefix") passwordPrefix = v;
    }
    if (home.empty() || users < 0) {
        std::cerr << "usage: kivseed --home DIR --users N [--prefix u] [--password-prefix p]\n";
        return 2;
    }
    QCoreApplication app(argc, argv);  // Qt SQL loads its drivers through it
    auto settings = kiv::server::readServerConfig(home);
    if (!settings) {
        std::cerr << "kivseed: " << settings.error() << "\n";
        return 1;
    }
    auto config = kiv::server::DbConfig::parse(settings->database, home);
    if (!config) {
        std::cerr << "kivseed: " << config.error() << "\n";
        return 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    int rc = 0;
    {
        auto db = kiv::server::ServerDatabase::open(config.value(), "kivseed");
        if (!db) {
            std::cerr << "kivseed: " << db.error() << "\n";
            return 1;
        }
        auto schema = db.value()->ensureSchema();
        auto added = schema ? db.value()->seedUsers(users, prefix, passwordPrefix)
                            : kiv::common::Result<std::int64_t>(kiv::common::Error{schema.error()});
        if (!added) {
            std::cerr << "kivseed: " << added.error() << "\n";
            rc = 1;
        } else {
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            std::cout << "added " << added.value() << " users in " << ms << " ms\n";
        }
    }
    return rc;
}
