/*
 * Tests IniFile, which parses INI text into sections and keys, reads integers, strings and
 * booleans with fallbacks, writes values back and loads and saves files. Section and key names
 * match in any case. Reads return the fallback when a key is absent or unreadable, and readBool
 * reports bad text as an error instead. Writes change the parsed text in place, so comments,
 * unknown keys, blank lines and line endings survive into text() and save(). A saved file loads
 * back to the same text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/IniFile.h"

using namespace kiv::common;

namespace {

TEST(IniFile, ReadsWindowsStyleSections) {
    const IniFile ini = IniFile::parse(
        "; comment\r\n[Server Info]\r\n tcpServer = 7500 \r\nTCPSERVER=1\r\nLimitFileSize=abc\r\n"
        "hex=$1F\r\n\r\n[Other]\r\ntcpServer=9\r\n");
    // With two tcpServer keys the first wins, and the spaces around key and value are trimmed, so
    // " tcpServer = 7500 " reads as 7500.
    EXPECT_EQ(ini.readInteger("server info", "TcpServer", 7412), 7500);  // first of duplicates, any case
    EXPECT_EQ(ini.readInteger("Server Info", "LimitFileSize", 3), 3);    // not an integer: default
    // A leading "$" marks hex, so "$1F" reads as 31.
    EXPECT_EQ(ini.readInteger("Server Info", "hex", 0), 31);
    EXPECT_EQ(ini.readInteger("Server Info", "udpServer", 7418), 7418);
    EXPECT_EQ(ini.readInteger("Other", "tcpServer", 0), 9);
    EXPECT_EQ(ini.readString("Server Info", "missing", "dflt"), "dflt");
}

// Numbers are false only when zero, so "-1", "2" and "0.5" are true and "0.0" is false. "true" and
// "false" match in any case. Other text is an error whose message quotes the key name.
TEST(IniFile, BooleanRules) {
    const std::pair<const char*, bool> good[] = {
        {"-1", true}, {"0", false}, {"1", true}, {"2", true}, {"0.5", true}, {"0.0", false},
        {"True", true}, {"TRUE", true}, {"false", false}, {"FaLsE", false},
    };
    for (const auto& [text, value] : good) {
        const IniFile ini = IniFile::parse(std::string("[S]\nb=") + text + "\n");
        // The fallback given is the opposite of the expected value, so a pass proves the text was
        // parsed rather than the fallback returned.
        const auto r = ini.readBool("S", "b", !value);
        ASSERT_TRUE(r.ok()) << text;
        EXPECT_EQ(r.value(), value) << text;
    }
    for (const char* bad : {"yes", "", "on", "1x"}) {
        const IniFile ini = IniFile::parse(std::string("[S]\nb=") + bad + "\n");
        const auto r = ini.readBool("S", "b", true);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_NE(r.error().find("\"b\""), std::string::npos);
    }
    // An absent key returns the fallback with no error.
    EXPECT_TRUE(IniFile{}.readBool("S", "b", true).value());
}

TEST(IniFile, WritingKeepsEverythingElse) {
    const std::string original =
        "; Kiv server\r\n[Server Info]\r\ntcpServer=7412\r\n; keep me\r\nCustom = x\r\n\r\n[Mine]\r\na=1\r\n";
    IniFile ini = IniFile::parse(original);
    // The existing key keeps its own spelling ("tcpServer") and position. New keys go after the
    // section's last line before its blank line, a new section is appended at the end, and
    // booleans are written as 0 and -1. New lines follow the file's CRLF endings, while an empty
    // IniFile writes LF.
    ini.writeInteger("Server Info", "TCPSERVER", 7500);
    ini.writeBool("Server Info", "EncryptMsg", false);
    ini.writeBool("Server Info", "LimitFileTrans", true);
    ini.writeString("New Section", "k", "v");
    EXPECT_EQ(ini.text(),
              "; Kiv server\r\n[Server Info]\r\ntcpServer=7500\r\n; keep me\r\nCustom = x\r\nEncryptMsg=0\r\n"
              "LimitFileTrans=-1\r\n\r\n[Mine]\r\na=1\r\n\r\n[New Section]\r\nk=v\r\n");

    IniFile fresh;
    fresh.writeInteger("Server Info", "tcpServer", 7412);
    fresh.writeString("Server Info", "tempDic", "/srv/kiv/Files");
    EXPECT_EQ(fresh.text(), "[Server Info]\ntcpServer=7412\ntempDic=/srv/kiv/Files\n");

    const auto dir = std::filesystem::temp_directory_path() / ("kiv-ini-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "config.ini").string();
    // Loading a path that does not exist succeeds with empty content.
    ASSERT_TRUE(IniFile{}.load(path).ok());  // missing file: empty
    ASSERT_TRUE(ini.save(path).ok());
    auto back = IniFile::load(path);
    ASSERT_TRUE(back.ok());
    // Saving then loading reproduces the text exactly.
    EXPECT_EQ(back->text(), ini.text());
    std::filesystem::remove_all(dir);
}

}  // namespace
