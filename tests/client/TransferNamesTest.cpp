// File names between the records and the disk.
#include <gtest/gtest.h>

#include "ClientTestSupport.h"
#include "client/core/FileOffers.h"

namespace kiv::client {
namespace {

// The limit is 50 bytes in the given code page. For example, 60 'a' plus ".pdf" keeps the 4-byte
// extension and cuts the stem to 46. In UTF-8 each U+6587 takes 3 bytes, so 15 fit before ".doc"
// (45+4=49), where 16 would reach 52. In CP936 each takes 2, so 23 fit (46+4=50).
TEST(TransferNamesTest, LongNamesAreCutKeepingTheExtensionAtCharacterBoundaries) {
    // The ASSERT ends the test before gbk.value() is read if this code page cannot be found.
    const auto gbk = common::CodePage::named("CP936");
    ASSERT_TRUE(gbk);
    struct Case {
        QString name;
        const common::CodePage* cp;
        QString expected;
    } cases[] = {
        {"short.txt", &common::CodePage::utf8(), "short.txt"},
        {QString(60, 'a') + ".pdf", &common::CodePage::utf8(), QString(46, 'a') + ".pdf"},
        {QString(60, 'a'), &common::CodePage::utf8(), QString(50, 'a')},
        // Three bytes a character in UTF-8, two in CP936: never half a character.
        {QString(30, QChar(0x6587)) + ".doc", &common::CodePage::utf8(), QString(15, QChar(0x6587)) + ".doc"},
        {QString(30, QChar(0x6587)) + ".doc", &gbk.value(), QString(23, QChar(0x6587)) + ".doc"},
        // An "extension" too long to be one is cut like the rest.
        {"a." + QString(60, 'x'), &common::CodePage::utf8(), "a." + QString(48, 'x')},
    };
    for (const Case& c : cases) {
        const QString fitted = fitFileName(c.name, 50, *c.cp);
        EXPECT_EQ(fitted, c.expected) << c.name.toStdString();
        // Besides matching the expected text, the result encoded in the case's code page must
        // itself fit the 50-byte limit.
        EXPECT_LE(c.cp->toWire(fitted.toStdString()).size(), 50u);
    }
}

// In the expected names, separators and control characters become underscores, and leading dots
// and trailing dots or spaces are dropped. Reserved device names get an underscore in front, and
// an empty name becomes "file".
TEST(TransferNamesTest, ReceivedNamesNeverLeaveTheFolder) {
    const struct {
        QString name, expected;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../evil.txt", "____evil.txt"},
        {"/etc/passwd", "_etc_passwd"},
        {"..\\..\\boot.ini", "____boot.ini"},
        {"..", "_"},
        {".hidden", "hidden"},
        {"name. ", "name"},
        {"CON", "_CON"},
        {"nul.txt", "_nul.txt"},
        {"COM1.log", "_COM1.log"},
        {"console.txt", "console.txt"},
        {QString("a") + QChar(0x01) + "b", "a_b"},
        {"", "file"},
        {"...", "_"},
    };
    for (const auto& c : cases) EXPECT_EQ(safeReceivedName(c.name), c.expected) << c.name.toStdString();
}

}  // namespace
}  // namespace kiv::client
