#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/Result.h"
#include "common/TextKeys.h"

namespace kiv::common {

// The four language columns of the translation table.
enum class Language { SimplifiedChinese = 0, English = 1, TraditionalChinese = 2, Spare = 3 };

// Which program's texts to take where the two programs word a key differently.
enum class Program { Server, Client };

// User-visible texts by key, in four language columns, English active.
// Keys are matched without regard to letter case. A key whose column in the
// active language is empty falls back to English.
//
// The built-in table is the assets file translations.tsv compiled into the
// program. Copyable; not synchronised (set the language before sharing).
class Translations {
public:
    // The table compiled into the program.
    static Translations builtIn(Program program);
    // Parses the TSV form: a header line, "#" comment lines, then rows of
    // key, scope (empty, "server" or "client"), Simplified Chinese, English,
    // Traditional Chinese and spare; "\t", "\n", "\r" and "\\" escape.
    static Result<Translations> parse(std::string_view tsv, Program program);

    void setLanguage(Language language) { m_language = language; }
    Language language() const { return m_language; }

    // The text of `key` in the active language. An unknown key gives the key
    // itself, so that a missing text shows up instead of vanishing (the keys
    // in keys:: are checked against the table by a test).
    std::string text(TextKey key) const;
    std::string text(TextKey key, Language language) const;
    bool contains(std::string_view key) const;
    std::size_t size() const { return m_rows.size(); }

private:
    struct Row {
        std::string columns[4];
    };
    const Row* find(std::string_view key) const;

    std::unordered_map<std::string, Row> m_rows;  // key in lower case
    Language m_language = Language::English;
};

}  // namespace kiv::common
