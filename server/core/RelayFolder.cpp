#include "server/core/RelayFolder.h"

#include <filesystem>

namespace kiv::server {

namespace fs = std::filesystem;

std::string RelayFolder::forTransfer() const {
    std::error_code ec;
    if (!m_configured.empty() && fs::is_directory(m_configured, ec)) return m_configured;
    const fs::path files = fs::path(m_home) / "Files";
    if (!fs::is_directory(files, ec)) fs::create_directories(files, ec);
    return fs::is_directory(files, ec) ? files.string() : std::string();
}

std::optional<std::string> RelayFolder::existing() const {
    std::error_code ec;
    if (!m_configured.empty() && fs::is_directory(m_configured, ec)) return m_configured;
    const fs::path files = fs::path(m_home) / "Files";
    if (fs::is_directory(files, ec)) return files.string();
    return std::nullopt;
}

std::optional<std::string> RelayFolder::fileNameOf(const std::string& path) {
    std::string name = path;
    if (!name.empty() && name[0] == '/') name.erase(0, 1);
    if (name.empty() || name[0] == '.') return std::nullopt;
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return std::nullopt;
    if (name.find("..") != std::string::npos || name.find('\0') != std::string::npos) return std::nullopt;
    return name;
}

std::tm RelayPurge::localNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

int RelayPurge::tick() {
    if (m_clock().tm_hour != 3) return 0;
    const auto folder = m_folder.existing();
    if (!folder) return 0;
    std::vector<fs::path> candidates;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(*folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.' || name.find('}') == std::string::npos) continue;
        std::error_code typeEc;
        if (!entry.is_regular_file(typeEc)) continue;
        candidates.push_back(entry.path());
    }
    if (candidates.empty()) return 0;
    const auto offers = m_offers();
    if (!offers) return 0;  // without the offers nothing can be judged
    int deleted = 0;
    for (const fs::path& p : candidates) {
        if (offers->count(p.filename().string())) continue;
        std::error_code rmEc;
        if (fs::remove(p, rmEc)) ++deleted;  // a failed delete is tried again at the next tick
    }
    return deleted;
}

}  // namespace kiv::server
