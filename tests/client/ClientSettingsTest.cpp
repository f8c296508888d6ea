/*
 * Tests ClientSettings against the T_INI table of a fresh LocalDatabase per test. The helpers
 * write rows straight into the table and read all of them back, so a test can seed blanks, NULLs
 * and duplicates and then check what read and write left behind. The cases cover defaults being
 * filled and stored, the split between global and per-user scopes, exact key matching, bound
 * values, SettingsError on a missing table, a store that rejects writes, and reopening a database
 * file whose tables have another layout.
 */
#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QVariant>

#include "TestSupport.h"
#include "client/core/ClientSettings.h"
#include "client/core/LocalDatabase.h"

namespace kiv::client {
namespace {

// user and content are QVariant so that a row can carry SQL NULL as well as text.
struct Row {
    QVariant user;
    QString name;
    QVariant content;
};

class ClientSettingsTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_db.open("", QString::fromStdString(m_dir.path())).ok()); }

    void insert(const Row& r) {
        QSqlQuery q(m_db.db());
        q.prepare("INSERT INTO T_INI (USERID, NAME, CONTENT) VALUES (?, ?, ?)");
        q.addBindValue(r.user);
        q.addBindValue(r.name);
        q.addBindValue(r.content);
        ASSERT_TRUE(q.exec());
    }
    // Every row as "user|name|content" (NULL shown as <null>), in table order.
    QStringList rows() {
        QSqlQuery q(m_db.db());
        q.exec("SELECT USERID, NAME, CONTENT FROM T_INI");
        QStringList out;
        const auto text = [](const QVariant& v) { return v.isNull() ? QString("<null>") : v.toString(); };
        while (q.next()) out << text(q.value(0)) + "|" + q.value(1).toString() + "|" + text(q.value(2));
        return out;
    }

    test::TempDir m_dir;
    LocalDatabase m_db;
    // Builds a new ClientSettings on the same connection each time it is called.
    ClientSettings s() { return ClientSettings(m_db.db()); }
};

TEST_F(ClientSettingsTest, ReadCreatesFillsBlanksAndKeepsTheFirstOfDuplicates) {
    // A QString-typed QVariant with no value, which binds as SQL NULL.
    const QVariant null(QMetaType(QMetaType::QString));
    insert({"ann", "POPMSG", "   "});
    insert({"ann", "ENTERSEND", "\t\r\n"});
    insert({"ann", "NOTIFYMSG", null});
    insert({"ann", "SORTGROUP", "0"});
    insert({"ann", "SORTGROUP", "1"});
    insert({"ann", "LEAVEMIN", " 7 "});
    ClientSettings st = s();
    struct Case {
        const char* name;
        const char* def;
        const char* expected;
    } cases[] = {
        {"AUTOLOG", "0", "0"},     // created with the default
        {"POPMSG", "1", "1"},      // spaces only: the default
        {"ENTERSEND", "1", "1"},   // control characters only: the default
        {"NOTIFYMSG", "1", "1"},   // NULL: the default
        {"SORTGROUP", "1", "0"},   // duplicates: the first one wins
        {"LEAVEMIN", "5", " 7 "},  // returned untrimmed
    };
    // read returns the stored value as it is, or the given default when the row is missing or
    // holds only spaces, control characters or NULL.
    for (const Case& c : cases) EXPECT_EQ(st.read("ann", c.name, c.def), c.expected) << c.name;
    const QStringList after = rows();
    // The read collapsed the two SORTGROUP rows into one.
    EXPECT_EQ(after.filter("|SORTGROUP|").size(), 1);
    // The blank value was replaced in the table with the default, not only in the returned value.
    EXPECT_TRUE(after.contains("ann|POPMSG|1"));
    EXPECT_TRUE(after.contains("ann|AUTOLOG|0"));
    // A second read finds what the first stored.
    EXPECT_EQ(st.read("ann", "AUTOLOG", "1"), "0");
}

TEST_F(ClientSettingsTest, GlobalAndUserScopesNeverTouchEachOther) {
    const QVariant null(QMetaType(QMetaType::QString));
    // A NULL user and an empty user both count as the global scope, and read("") finds rows of
    // either kind.
    insert({null, "SERVER", "null-global"});
    insert({"", "PORT", "empty-global"});
    insert({"bob", "SERVER", "bob's"});
    ClientSettings st = s();
    EXPECT_EQ(st.read("", "SERVER", "x"), "null-global");
    EXPECT_EQ(st.read("", "PORT", "x"), "empty-global");
    EXPECT_EQ(st.read("bob", "SERVER", "x"), "bob's");
    // No row exists for ann, so her read falls back to the default.
    EXPECT_EQ(st.read("ann", "SERVER", "ann-default"), "ann-default");

    st.write("", "SERVER", "global2");
    st.write("bob", "SERVER", "bob2");
    st.write("carl", "PORT", "9");
    EXPECT_EQ(st.read("", "SERVER", "x"), "global2");
    EXPECT_EQ(st.read("bob", "SERVER", "x"), "bob2");
    EXPECT_EQ(st.read("ann", "SERVER", "x"), "ann-default");
    // Writing the global SERVER left the global PORT row with its empty user unchanged.
    EXPECT_EQ(st.read("", "PORT", "x"), "empty-global");
    EXPECT_EQ(st.read("carl", "PORT", "x"), "9");
}

TEST_F(ClientSettingsTest, WriteMatchesTheKeyExactlyAndValuesAreBound) {
    ClientSettings st = s();
    st.write("", "Proxy", "1");
    // Keys are compared case-sensitively, so "Proxy" and "PROXY" live as two rows.
    st.write("", "PROXY", "0");  // another key: letter case counts
    EXPECT_EQ(st.read("", "Proxy", "x"), "1");
    EXPECT_EQ(st.read("", "PROXY", "x"), "0");
    // A sign-in name and a value with quotes are stored as they are.
    const QString odd = "o'brien\"; DROP TABLE T_INI; --";
    st.write(odd, "PASSWD", "it's");
    EXPECT_EQ(st.read(odd, "PASSWD", ""), "it's");
    // A prefix of the stored name finds nothing: the match is on the whole name.
    EXPECT_EQ(st.read("o", "PASSWD", "none"), "none");
}

TEST_F(ClientSettingsTest, AMissingTableReachesTheCaller) {
    QSqlQuery(m_db.db()).exec("DROP TABLE T_INI");
    ClientSettings st = s();
    // Unlike the contact and history stores, both read and write throw when the table is gone.
    EXPECT_THROW(st.read("", "SERVER", ""), SettingsError);
    EXPECT_THROW(st.write("", "SERVER", "x"), SettingsError);
}

TEST_F(ClientSettingsTest, AStoreThatTakesNoWritesStillAnswersReads) {
    ClientSettings st = s();
    st.write("", "SERVER", "chat.example");
    QSqlQuery(m_db.db()).exec("PRAGMA query_only = ON");
    EXPECT_EQ(st.read("", "SERVER", ""), "chat.example");
    EXPECT_EQ(st.read("", "PORT", "7412"), "7412");  // missing: the default, not stored
    EXPECT_THROW(st.write("", "SERVER", "x"), SettingsError);
    // What shows an arriving message reads the default instead.
    EXPECT_EQ(st.flagOrDefault(settings::kPopUpMessages, "me"), settings::kPopUpMessages.defaultValue);
    EXPECT_EQ(st.flagOrDefault(settings::kMessageSound, "me"), settings::kMessageSound.defaultValue);
}

TEST(LocalDatabaseTest, TablesOfSomeoneElseAreUsedAsTheyAre) {
    test::TempDir dir;
    const QString file = QString::fromStdString(dir.file("own.db"));
    {
        LocalDatabase first;
        ASSERT_TRUE(first.open(file, "").ok());
        QSqlQuery q(first.db());
        ASSERT_TRUE(q.exec("DROP TABLE T_INI"));
        ASSERT_TRUE(
            q.exec("CREATE TABLE T_INI (NAME TEXT, EXTRA INTEGER DEFAULT 4, USERID TEXT, CONTENT TEXT)"));
        ASSERT_TRUE(q.exec("INSERT INTO T_INI (NAME, USERID, CONTENT) VALUES ('USERID', NULL, 'ann')"));
    }
    LocalDatabase again;
    ASSERT_TRUE(again.open(file, "").ok());
    // Reopening keeps the replaced T_INI and its layout, and the other two tables are present too.
    for (const char* t : {"T_INI", "T_CONTACT", "T_MSGREC"})
        EXPECT_TRUE(again.db().tables().contains(t)) << t;
    ClientSettings st(again.db());
    // Columns are found by name, despite the new order and the extra column, and the NULL user
    // counts as global.
    EXPECT_EQ(st.read("", "USERID", ""), "ann");
    st.write("ann", "AUTOLOG", "1");
    EXPECT_EQ(st.read("ann", "AUTOLOG", "0"), "1");
    // The history table takes rows with our columns.
    QSqlQuery q(again.db());
    // The insert leaves out ID, so the table must fill it on its own.
    EXPECT_TRUE(
        q.exec("INSERT INTO T_MSGREC (SENDERID, SENDERNAME, RECEIVERID, RECEIVERNAME, MSG, RECORDERID, "
               "SENDTIME, OFFLINE) VALUES ('a','A','b','B','hi','a','2024-01-01 10:00:00',0)"));
}

TEST(LocalDatabaseTest, AnUnopenableDatabaseIsAnError) {
    LocalDatabase db;
    // A path under a folder that does not exist cannot be opened, and open reports this through
    // its result.
    EXPECT_FALSE(db.open("/nonexistent-folder/sub/kivclient.db", "").ok());
}

}  // namespace
}  // namespace kiv::client
