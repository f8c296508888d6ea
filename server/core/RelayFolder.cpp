/*
 * Gives meaning to client paths and to file names in the relay folder: stored GUID names, hidden
 * owner records that carry the uploading account as hex, and hidden temporary upload names with a
 * random suffix. RelayFolder picks the configured folder or a Files folder under the home. It
 * creates the Files folder only for transfers; the start-up sweep and the purge use existing(),
 * which creates nothing. During hour 3, RelayPurge::tick lists that folder once per call, deletes
 * stored files that no file offer names, then drops owner records whose file is gone.
 */
#include "server/core/RelayFolder.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Guid.h"

namespace kiv::server {

namespace fs = std::filesystem;

std::string RelayFolder::forTransfer() const {
    std::error_code ec;
    // The error_code overloads do not throw, so a missing or unreadable folder falls through to
    // the next choice.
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

std::optional<std::string> RelayFolder::storedNameOf(const std::string& path) {
    std::string_view name = path;
    // Only one leading slash is removed. "//{...}" keeps a slash and then fails the GUID test.
    if (!name.empty() && name.front() == '/') name.remove_prefix(1);
    if (!common::isGuidText(name)) return std::nullopt;
    return std::string(name);
}

namespace {

constexpr std::string_view kOwnerTag = ".owner-";
// A GUID text with its braces: 32 hex digits, 4 dashes and 2 braces.
constexpr std::size_t kGuidLength = 38;

// Accepts lower-case digits only, matching what ownerRecordName and temporaryNameOf write; an
// upper-case digit makes a name unrecognised.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string RelayFolder::ownerRecordName(const std::string& storedName, const std::string& account) {
    static const char digits[] = "0123456789abcdef";
    std::string name = "." + storedName + std::string(kOwnerTag);
    // Each account byte becomes two digits, high nibble first: byte 0x4A gives "4a".
    for (unsigned char c : account) {
        name += digits[c >> 4];
        name += digits[c & 0x0F];
    }
    return name;
}

std::optional<RelayFolder::OwnerRecord> RelayFolder::ownerRecordOf(const std::string& fileName) {
    const std::string_view f = fileName;
    // The hex begins after the dot, the 38 GUID characters and the 7-character tag, at index 46.
    // At least one pair must follow, and the digit count must be even.
    const std::size_t hexAt = 1 + kGuidLength + kOwnerTag.size();
    if (f.size() <= hexAt || (f.size() - hexAt) % 2 != 0 || f.front() != '.') return std::nullopt;
    if (!common::isGuidText(f.substr(1, kGuidLength)) ||
        f.substr(1 + kGuidLength, kOwnerTag.size()) != kOwnerTag)
        return std::nullopt;
    OwnerRecord r{std::string(f.substr(1, kGuidLength)), {}};
    for (std::size_t i = hexAt; i < f.size(); i += 2) {
        const int hi = hexValue(f[i]), lo = hexValue(f[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        r.account += static_cast<char>(hi * 16 + lo);
    }
    return r;
}

std::string RelayFolder::temporaryNameOf(const std::string& storedName) {
    // One generator per thread, seeded once, so concurrent uploads need no lock to draw a suffix.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[20];
    // %016llx pads to exactly 16 lower-case digits, the length isTemporaryName checks. The 20-byte
    // buffer holds those digits and the terminator.
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
    return "." + storedName + "." + suffix + ".part";
}

bool RelayFolder::isTemporaryName(const std::string& fileName) {
    // "." GUID "." 16 hex digits ".part"
    const std::string_view f = fileName;
    constexpr std::string_view kSuffix = ".part";
    // 1 + 38 + 1 + 16 + 5 = 61 characters.
    constexpr std::size_t kLength = 1 + kGuidLength + 1 + 16 + kSuffix.size();
    if (f.size() != kLength || f.front() != '.' || f[1 + kGuidLength] != '.' ||
        f.substr(kLength - kSuffix.size()) != kSuffix || !common::isGuidText(f.substr(1, kGuidLength)))
        return false;
    for (char c : f.substr(2 + kGuidLength, 16))
        if (hexValue(c) < 0) return false;
    return true;
}

int RelayFolder::removePartialUploads() const {
    const auto folder = existing();
    if (!folder) return 0;
    int removed = 0;
    std::error_code ec;
    // If the folder cannot be opened, the error code is set and the loop runs zero times. Files
    // that fail to be removed are not counted.
    for (const auto& entry : fs::directory_iterator(*folder, ec)) {
        std::error_code typeEc;
        if (!isTemporaryName(entry.path().filename().string()) || !entry.is_regular_file(typeEc)) continue;
        std::error_code rmEc;
        if (fs::remove(entry.path(), rmEc)) ++removed;
    }
    return removed;
}

std::tm RelayPurge::localNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

int RelayPurge::tick() {
    // Nothing is read outside hour 3. With a 10-minute timer this gives about six runs a night,
    // each retrying any removal that failed before.
    if (m_clock().tm_hour != 3) return 0;
    const auto folder = m_folder.existing();
    if (!folder) return 0;
    std::vector<fs::path> candidates;
    std::vector<std::pair<fs::path, std::string>> records;  // owner record, the stored name it speaks of
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(*folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (auto record = RelayFolder::ownerRecordOf(name)) {
            records.emplace_back(entry.path(), record->storedName);
            continue;
        }
        // Other hidden names, temporary uploads included, and names without a closing brace are
        // never candidates.
        if (name.empty() || name[0] == '.' || name.find('}') == std::string::npos) continue;
        std::error_code typeEc;
        if (!entry.is_regular_file(typeEc)) continue;
        candidates.push_back(entry.path());
    }
    int deleted = 0;
    if (!candidates.empty()) {
        const auto offers = m_offers();
        // Returning here also skips the owner-record sweep below, so when there are candidates and
        // the offers cannot be read, every record stays.
        if (!offers) return 0;  // without the offers nothing can be judged
        for (const fs::path& p : candidates) {
            if (offers->count(p.filename().string())) continue;
            std::error_code rmEc;
            if (fs::remove(p, rmEc)) ++deleted;  // a failed delete is tried again at the next tick
        }
    }
    // A record goes once its file is gone. The file is looked at now, not in
    // the listing: an upload that completes meanwhile gets its file before
    // its record.
    for (const auto& [record, storedName] : records) {
        std::error_code existsEc;
        // A record is removed only when the check succeeded and found no file; an error from
        // exists keeps it.
        if (!fs::exists(fs::path(*folder) / storedName, existsEc) && !existsEc) fs::remove(record, existsEc);
    }
    return deleted;
}

}  // namespace kiv::server
