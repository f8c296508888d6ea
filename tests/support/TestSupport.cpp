#include "TestSupport.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace kiv::test {

std::string sourceDir() { return KIV_SOURCE_DIR; }
std::string buildDir() { return KIV_BUILD_DIR; }

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    if (pclose(p) != 0) return {};
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

struct PgCluster {
    std::string dir;
    std::string url;
    ~PgCluster() {
        if (!dir.empty()) {
            run(sourceDir() + "/scripts/pg-test-cluster.sh stop " + dir);
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
};

PgCluster& cluster() {
    static PgCluster c;
    return c;
}

}  // namespace

std::string postgresUrl() {
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    PgCluster& c = cluster();
    if (c.url.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kiv-pg-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        c.dir = tmpl;
        for (int attempt = 0; attempt < 3 && c.url.empty(); ++attempt) {
            c.url = run(sourceDir() + "/scripts/pg-test-cluster.sh start " + c.dir + " " +
                        std::to_string(freeTcpPort()) + " 2>&1 | tail -1");
            if (c.url.rfind("postgresql://", 0) != 0) c.url.clear();
        }
    }
    if (c.url.empty()) ADD_FAILURE() << "the PostgreSQL test cluster did not start (see " << c.dir << ")";
    return c.url;
}

std::string newPostgresDatabase() {
    static std::atomic<int> serial{0};
    const std::string base = postgresUrl();
    if (base.empty()) return {};
    const std::string name = "kivtest" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
    // base is postgresql://kiv:kivpass@127.0.0.1:PORT/kiv
    const auto hostPos = base.find('@') + 1;
    const auto colon = base.find(':', hostPos);
    const auto slash = base.find('/', colon);
    const std::string port = base.substr(colon + 1, slash - colon - 1);
    const std::string bin = run("ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1");
    const std::string created = run("PGPASSWORD=kivpass " + bin + "/psql -h 127.0.0.1 -p " + port +
                                    " -U kiv -d kiv -qc 'CREATE DATABASE " + name + "' && echo ok");
    if (created != "ok") ADD_FAILURE() << "cannot create the PostgreSQL database " << name;
    return base.substr(0, slash + 1) + name;
}

std::string odbcSqliteDataSource(const std::string& dbFile) {
    static std::atomic<int> serial{0};
    const std::string dsn = "KivTest" + std::to_string(serial++);
    const std::string ini = std::filesystem::path(dbFile).parent_path().string() + "/odbc-" + dsn + ".ini";
    writeFile(ini, "[" + dsn + "]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\nDatabase=" + dbFile +
                       "\nTimeout=30000\n");
    setenv("ODBCINI", ini.c_str(), 1);
    return "odbc:DSN=" + dsn;
}

}  // namespace kiv::test
