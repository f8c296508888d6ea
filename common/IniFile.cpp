/*
 * Holds an INI file as its raw lines, without line ends, and interprets sections and keys on each
 * lookup instead of building a map. Because of this, a write edits or inserts a single line, and
 * text() rebuilds the file with the line-ending style and final newline that parse recorded. load
 * and save wrap parse and text with file access; save writes a temporary file and renames it.
 * value finds the first matching key in any block with the section's name, while writeString looks
 * only in the first such block.
 */
#include "common/IniFile.h"

#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace kiv::common {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool isComment(std::string_view t) { return !t.empty() && (t[0] == ';' || t[0] == '#'); }

// The section name of a "[name]" line.
std::optional<std::string_view> sectionOf(std::string_view line) {
    const std::string_view t = trim(line);
    if (t.size() < 2 || t.front() != '[') return std::nullopt;
    const std::size_t close = t.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // Takes the text between "[" and the first "]" and trims it, so "[ Main ] x" gives "Main";
    // "[]" gives an empty name.
    return trim(t.substr(1, close - 1));
}

// Key and value of a "key=value" line.
std::optional<std::pair<std::string_view, std::string_view>> keyValueOf(std::string_view line) {
    const std::string_view t = trim(line);
    // Lines starting with "[" are never key lines, even when sectionOf refused them, as with
    // "[abc" that has no closing bracket.
    if (t.empty() || isComment(t) || t.front() == '[') return std::nullopt;
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return std::make_pair(trim(t.substr(0, eq)), trim(t.substr(eq + 1)));
}

// "-$1F" and "-0x1F" give -31. A bare "0x" is too short for the hex prefix, so from_chars stops at
// "x" and the text is refused. Values out of range for long long make from_chars fail and give
// nullopt.
std::optional<long long> parseInteger(std::string_view t) {
    t = trim(t);
    bool negative = false;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    int base = 10;
    if (!t.empty() && t[0] == '$') {
        base = 16;
        t.remove_prefix(1);
    } else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t.remove_prefix(2);
    }
    if (t.empty()) return std::nullopt;
    long long v = 0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
    if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
    return negative ? -v : v;
}

}  // namespace

// Words are tried first, then integers in any form parseInteger takes, then floating point, so
// "0.0" is false and "1e3" is true. Empty or blank text gives nullopt.
std::optional<bool> parseIniBool(std::string_view text) {
    const std::string_view t = trim(text);
    if (iequals(t, "true")) return true;
    if (iequals(t, "false")) return false;
    if (auto i = parseInteger(t)) return *i != 0;
    double d = 0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (!t.empty() && ec == std::errc() && ptr == t.data() + t.size()) return d != 0.0;
    return std::nullopt;
}

IniFile IniFile::parse(std::string_view text) {
    IniFile ini;
    // One CRLF anywhere makes text() end every line with CRLF.
    if (text.find("\r\n") != std::string_view::npos) ini.m_eol = "\r\n";
    ini.m_finalEol = text.empty() || text.back() == '\n';
    std::size_t start = 0;
    // A trailing "\n" adds no empty last line, because start then reaches the end of the text;
    // "a\n\nb" gives "a", "" and "b".
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ini.m_lines.emplace_back(line);
        start = end + 1;
    }
    return ini;
}

Result<IniFile> IniFile::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A file that cannot be opened and does not exist gives an empty IniFile; one that exists
        // but cannot be read is an error.
        if (access(path.c_str(), F_OK) != 0) return IniFile{};
        return Error{"cannot read \"" + path + "\""};
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return parse(ss.str());
}

std::string IniFile::text() const {
    std::string out;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        out += m_lines[i];
        // Every line but the last gets a line end; the last gets one only when the parsed text
        // ended with a newline.
        if (i + 1 < m_lines.size() || m_finalEol) out += m_eol;
    }
    return out;
}

Result<Ok> IniFile::save(const std::string& path) const {
    // The stream is closed at the end of the inner block before the rename. The rename replaces
    // path in one step, so path holds either the old content or the new.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return Error{"cannot write \"" + tmp + "\""};
        out << text();
        out.flush();
        if (!out) {
            std::remove(tmp.c_str());
            return Error{"cannot write \"" + tmp + "\""};
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return Error{"cannot replace \"" + path + "\""};
    }
    return Ok{};
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const {
    bool inSection = false;
    for (const std::string& line : m_lines) {
        if (auto s = sectionOf(line)) {
            inSection = iequals(*s, section);
            continue;
        }
        if (!inSection) continue;
        // Returns at the first match, so later duplicates, even in a later block of the same
        // section, are not seen.
        if (auto kv = keyValueOf(line); kv && iequals(kv->first, key)) return std::string(kv->second);
    }
    return std::nullopt;
}

std::string IniFile::readString(std::string_view section, std::string_view key, std::string_view def) const {
    auto v = value(section, key);
    return v ? *v : std::string(def);
}

long long IniFile::readInteger(std::string_view section, std::string_view key, long long def) const {
    auto v = value(section, key);
    if (!v) return def;
    return parseInteger(*v).value_or(def);
}

Result<bool> IniFile::readBool(std::string_view section, std::string_view key, bool def) const {
    auto v = value(section, key);
    if (!v) return def;
    if (auto b = parseIniBool(*v)) return *b;
    return Error{"\"" + *v + "\" is not a valid Boolean value for \"" + std::string(key) + "\" in section \"" +
                 std::string(section) + "\""};
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    bool inSection = false;
    // Starting at the header line means a key for an empty section is inserted right after its
    // header.
    std::optional<std::size_t> lastOfSection;  // last non-blank line of the section
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (auto s = sectionOf(m_lines[i])) {
            // The scan stops at the next header after the first matching block, so a later block
            // with the same name is neither searched nor changed.
            if (inSection) break;
            inSection = iequals(*s, section);
            if (inSection) lastOfSection = i;
            continue;
        }
        if (!inSection) continue;
        if (!trim(m_lines[i]).empty()) lastOfSection = i;
        if (auto kv = keyValueOf(m_lines[i]); kv && iequals(kv->first, key)) {
            // Keeps the key's spelling from the file and rewrites the line as key=value, dropping
            // the spaces that were around "=".
            m_lines[i] = std::string(kv->first) + "=" + std::string(value);
            return;
        }
    }
    const std::string line = std::string(key) + "=" + std::string(value);
    if (lastOfSection) {
        // Inserted after the section's last non-blank line, so blank lines before the next header
        // stay below the new key.
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(*lastOfSection + 1), line);
        return;
    }
    while (!m_lines.empty() && trim(m_lines.back()).empty()) m_lines.pop_back();
    if (!m_lines.empty()) m_lines.emplace_back();
    m_lines.push_back("[" + std::string(section) + "]");
    m_lines.push_back(line);
    m_finalEol = true;
}

void IniFile::writeInteger(std::string_view section, std::string_view key, long long value) {
    writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(std::string_view section, std::string_view key, bool value) {
    // parseIniBool reads "-1" back as true because it is a non-zero integer.
    writeString(section, key, value ? "-1" : "0");
}

}  // namespace kiv::common
