#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"

namespace kiv::common {

// A Windows-style INI file: "[Section Name]" headers, "Key=Value" lines,
// comments starting with ";" or "#". Section and key names are matched
// without regard to letter case; spaces around names and values are not
// significant; the first of duplicate keys counts. Writing a value changes
// only that key's line (or adds one), so comments, blank lines, other
// sections and other keys survive as they were.
//
// Not thread-safe; one owner at a time.
class IniFile {
public:
    IniFile() = default;

    // Reads a file; a missing file gives an empty IniFile.
    static Result<IniFile> load(const std::string& path);
    static IniFile parse(std::string_view text);

    // Writes the file through a temporary name and a rename.
    Result<Ok> save(const std::string& path) const;
    std::string text() const;

    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    std::string readString(std::string_view section, std::string_view key, std::string_view def) const;
    // Decimal, "$hex" or "0xhex"; a value that is not an integer gives `def`.
    long long readInteger(std::string_view section, std::string_view key, long long def) const;
    // Missing key: `def`. Any number counts (non-zero is true) and so do
    // "True" and "False" in any letter case; anything else is an error that
    // names the key and the value.
    Result<bool> readBool(std::string_view section, std::string_view key, bool def) const;

    void writeString(std::string_view section, std::string_view key, std::string_view value);
    void writeInteger(std::string_view section, std::string_view key, long long value);
    // Written as "-1" for true and "0" for false.
    void writeBool(std::string_view section, std::string_view key, bool value);

private:
    std::vector<std::string> m_lines;  // without line ends
    std::string m_eol = "\n";
    bool m_finalEol = true;
};

// Boolean rule of the configuration: numbers, "True", "False".
std::optional<bool> parseIniBool(std::string_view text);

}  // namespace kiv::common
