/*
 * Loads the translation table from its tab-separated text into a map keyed by the lower-cased key.
 * Rows scoped to the other program are dropped. Lookups lower-case the key the same way, so
 * matching ignores letter case. text() then picks the requested language column and falls back to
 * English when that column is empty.
 */
#include "common/Translations.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "assets/EmbeddedAssets.h"

namespace kiv::common {
namespace {

// Both parse() and find() go through this function, which is what makes lookups case-insensitive.
// The unsigned char parameter keeps std::tolower defined for bytes above 127.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A backslash escapes only the byte after it: "\t", "\n" and "\r" become control
        // characters, and any other byte is kept as is, so "\\" yields one backslash. A lone
        // backslash at the end of the text is copied unchanged.
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char n = s[++i];
            out += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Always yields at least one field, and n tabs give n+1 fields. For example, "a\t\tb" gives "a",
// "" and "b", so an empty column still counts toward the six.
std::vector<std::string_view> splitTabs(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) return out;
        start = tab + 1;
    }
}

}  // namespace

Result<Translations> Translations::parse(std::string_view tsv, Program program) {
    Translations t;
    const std::string_view ownScope = program == Program::Server ? "server" : "client";
    std::size_t lineNo = 0;
    bool header = true;
    while (!tsv.empty()) {
        const std::size_t nl = tsv.find('\n');
        std::string_view line = tsv.substr(0, nl);
        tsv = nl == std::string_view::npos ? std::string_view{} : tsv.substr(nl + 1);
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Comment lines and blank lines are skipped before the header check, so the header is the
        // first other line.
        if (line.empty() || line[0] == '#') continue;
        if (header) {
            header = false;
            continue;
        }
        const auto cols = splitTabs(line);
        if (cols.size() != 6)
            return Error{"translation table line " + std::to_string(lineNo) + " has " + std::to_string(cols.size()) +
                         " columns, expected 6"};
        if (!cols[1].empty() && cols[1] != "server" && cols[1] != "client")
            return Error{"translation table line " + std::to_string(lineNo) + " has an unknown scope"};
        // An empty scope applies to both programs. Because a later row with the same lower-cased
        // key overwrites an earlier one, a scoped row placed after a general one replaces it.
        if (!cols[1].empty() && cols[1] != ownScope) continue;
        Row row;
        // Table columns 2 to 5 go to indexes 0 to 3, which are the values of Language.
        for (int i = 0; i < 4; ++i) row.columns[i] = unescape(cols[static_cast<std::size_t>(i) + 2]);
        t.m_rows[lower(cols[0])] = std::move(row);
    }
    return t;
}

Translations Translations::builtIn(Program program) {
    // If parsing fails, the result is an empty table, and text() then returns each key itself.
    auto t = parse(kiv::assets::translationsTsv(), program);
    // The table is part of the build and checked by the tests.
    return t ? std::move(t).value() : Translations{};
}

const Translations::Row* Translations::find(std::string_view key) const {
    const auto it = m_rows.find(lower(key));
    return it == m_rows.end() ? nullptr : &it->second;
}

bool Translations::contains(std::string_view key) const { return find(key) != nullptr; }

std::string Translations::text(TextKey key) const { return text(key, m_language); }

std::string Translations::text(TextKey key, Language language) const {
    const Row* row = find(key.key);
    if (!row) return std::string(key.key);
    const std::string& s = row->columns[static_cast<int>(language)];
    // Indexing by the enum value relies on Language values 0 to 3 matching the column order.
    return s.empty() ? row->columns[static_cast<int>(Language::English)] : s;
}

}  // namespace kiv::common
