// The server's data layer on each engine it supports: SQLite (embedded),
// PostgreSQL (a throwaway cluster) and ODBC (unixODBC with the SQLite driver).
#include <gtest/gtest.h>

#include <atomic>

#include <QSqlDatabase>
#include <QSqlQuery>

#include "server/core/ServerDatabase.h"
#include "TestSupport.h"

using namespace kiv::server;
using kiv::common::StringCipher;

namespace {

enum class Engine { SQLite, PostgreSQL, ODBC };

std::string engineName(const testing::TestParamInfo<Engine>& info) {
    switch (info.param) {
        case Engine::SQLite: return "SQLite";
        case Engine::PostgreSQL: return "PostgreSQL";
        case Engine::ODBC: return "ODBC";
    }
    return "?";
}

class ServerDatabaseTest : public testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        static std::atomic<int> serial{0};
        std::string value;
        switch (GetParam()) {
            case Engine::SQLite: value = "kivserver.db"; break;
            case Engine::PostgreSQL: value = kiv::test::newPostgresDatabase(); break;
            case Engine::ODBC: value = kiv::test::odbcSqliteDataSource(m_dir.file("odbc.db")); break;
        }
        ASSERT_FALSE(value.empty());
        auto config = DbConfig::parse(value, m_dir.path());
        ASSERT_TRUE(config.ok()) << config.error();
        m_config = config.value();
        auto db = ServerDatabase::open(config.value(), "test-" + std::to_string(serial++));
        ASSERT_TRUE(db.ok()) << db.error();
        m_db = std::move(db).value();
        ASSERT_TRUE(m_db->ensureSchema().ok());
        ASSERT_TRUE(m_db->ensureSchema().ok());  // a second time finds the tables
    }

    std::int64_t dept(const std::string& name, const std::string& rights = "11111111") {
        auto id = m_db->addDepartment({0, name, rights});
        EXPECT_TRUE(id.ok()) << id.error();
        return id.ok() ? id.value() : 0;
    }
    void user(const std::string& log, const std::string& deptId, bool disabled = false,
              const std::string& pass = "pw") {
        UserRow u;
        u.userLog = log;
        u.firstName = "First " + log;
        u.lastName = "Last";
        u.passWd = pass;
        u.deptId = deptId;
        u.rights = "10101010";
        u.gender = "Male";
        u.jobTitle = "Job";
        u.email = log + "@x";
        u.fax = "fax";
        u.remark = "remark";
        u.birthday = "1990-02-03";
        u.disabled = disabled;
        auto id = m_db->addUser(u);
        ASSERT_TRUE(id.ok()) << id.error();
    }

    // Another connection to the same database.
    std::unique_ptr<ServerDatabase> secondConnection() {
        static std::atomic<int> serial{0};
        auto db = ServerDatabase::open(m_config, "second-" + std::to_string(serial++));
        EXPECT_TRUE(db.ok()) << db.error();
        return db.ok() ? std::move(db).value() : nullptr;
    }

    kiv::test::TempDir m_dir;
    DbConfig m_config;
    std::unique_ptr<ServerDatabase> m_db;
};

TEST_P(ServerDatabaseTest, DirectoryTextHasNineteenFieldsPerEnabledUser) {
    auto empty = m_db->directoryText();
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(empty.value(), "");

    const std::string sales = std::to_string(dept("Sales"));
    const std::string gone = std::to_string(dept("Gone"));
    user("alice", sales);
    user("bob", "");              // no department
    user("carol", "9999");        // a department that does not exist
    user("dave", sales, true);    // disabled: left out
    user("erin", "x12");          // not a number: no department
    user("O'Brien", gone);
    auto dir = m_db->directoryText();
    ASSERT_TRUE(dir.ok()) << dir.error();
    const std::string tail = "\tMale\tJob\t@x\t\t\t\t\t\t\t1990-02-03\tremark\tFalse\tfax\r\n";
    auto line = [&](const std::string& log, const std::string& id, const std::string& name) {
        std::string t = tail;
        t.replace(t.find("@x"), 2, log + "@x");
        return log + "\t" + log + "\tFirst " + log + "\tLast\t" + id + "\t" + name + t;
    };
    EXPECT_EQ(dir.value(), line("alice", sales, "Sales") + line("bob", "0", "Others") + line("carol", "0", "Others") +
                               line("erin", "0", "Others") + line("O'Brien", gone, "Gone"));
}

TEST_P(ServerDatabaseTest, FindUserMatchesExactlyAndTakesTheFirst) {
    const std::string sales = std::to_string(dept("Sales"));
    user("alice", sales, false, "first");
    user("alice", "", false, "second");
    user("zed", "", true);
    auto a = m_db->findUser("alice");
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(a.value().has_value());
    EXPECT_EQ(a.value()->passWd, "first");
    EXPECT_EQ(a.value()->groupName, "Sales");
    EXPECT_EQ(a.value()->rights, "10101010");
    EXPECT_FALSE(a.value()->disabled);
    EXPECT_FALSE(m_db->findUser("ALICE").value().has_value());
    EXPECT_FALSE(m_db->findUser("nobody").value().has_value());
    EXPECT_TRUE(m_db->findUser("zed").value()->disabled);
}

TEST_P(ServerDatabaseTest, UpdatesBindQuotesAndKeepBirthdayWhenEmpty) {
    user("o'neil", "");
    ASSERT_TRUE(m_db->changePassword("o'neil", "it's").ok());
    EXPECT_EQ(m_db->findUser("o'neil").value()->passWd, "it's");

    kiv::common::ChgInfoRecord info;
    info.userId = "o'neil";
    info.firstName = "Shaun O'Neil";
    info.remark = "quote ' and \" both";
    info.fax = "1";
    ASSERT_TRUE(m_db->changeDetails(info).ok());
    auto dir = m_db->directoryText().value();
    EXPECT_NE(dir.find("\tShaun O'Neil\t"), std::string::npos) << dir;
    EXPECT_NE(dir.find("\t1990-02-03\tquote ' and \" both\tFalse\t1\r\n"), std::string::npos) << dir;

    info.birthday = "2001-12-31";
    ASSERT_TRUE(m_db->changeDetails(info).ok());
    EXPECT_NE(m_db->directoryText().value().find("\t2001-12-31\t"), std::string::npos);

    // The forms clients send; the stored date is the same whatever the form.
    for (const char* form : {"1990-12-25", "1990/12/25", "12/25/1990", "25.12.1990", "1990-12-25 00:00:00"}) {
        info.birthday = "2001-12-31";
        ASSERT_TRUE(m_db->changeDetails(info).ok());
        info.birthday = form;
        auto done = m_db->changeDetails(info);
        ASSERT_TRUE(done.ok()) << form << ": " << done.error();
        EXPECT_FALSE(done.value().has_value()) << form;
        EXPECT_NE(m_db->directoryText().value().find("\t1990-12-25\t"), std::string::npos) << form;
    }

    // A birthday that is not a date keeps the stored one; the rest is stored.
    info.birthday = "31/31/1990";
    info.remark = "changed";
    auto done = m_db->changeDetails(info);
    ASSERT_TRUE(done.ok()) << done.error();
    ASSERT_TRUE(done.value().has_value());
    EXPECT_NE(done.value()->find("31/31/1990"), std::string::npos);
    EXPECT_NE(m_db->directoryText().value().find("\t1990-12-25\tchanged\t"), std::string::npos);
}

// A password change names its account exactly; a name that names none (the
// same letters in another case, a deleted account) changes nothing and fails.
TEST_P(ServerDatabaseTest, PasswordChangeFailsWhenItChangesNothing) {
    user("bob", "", false, "bob1");
    user("BOB", "", false, "bob2");  // another account
    struct Case {
        std::string name;
        bool ok;
        std::string bob, BOB;  // the passwords afterwards
    };
    const Case cases[] = {{"Bob", false, "bob1", "bob2"},
                          {"nobody", false, "bob1", "bob2"},
                          {"bob", true, "new", "bob2"},
                          {"bob", true, "new", "bob2"},  // the same password again is still in force
                          {"BOB", true, "new", "new"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto done = m_db->changePassword(k.name, "new");
        EXPECT_EQ(done.ok(), k.ok) << (done.ok() ? "" : done.error());
        EXPECT_EQ(m_db->findUser("bob").value()->passWd, k.bob);
        EXPECT_EQ(m_db->findUser("BOB").value()->passWd, k.BOB);
    }
}

TEST_P(ServerDatabaseTest, OfflineStoreTakesExactlyWhatItReads) {
    StoredItem msg{0, "MSG", "alice", "Alice", "Bob", "Bob B", "O'Brien's text", "2026-12-12 10:00:00", "", "", "", ""};
    StoredItem multi{0, "MULTIMSG", "alice", "Alice", "bob", "", "multi", "t", "", "", "{GUID}", "bob\r\ncarol\r\n"};
    StoredItem file{0, "FILE", "alice", "Alice", "BOB", "Bob", "note", "t", "a.txt", "{F}", "", ""};
    StoredItem other{0, "MSG", "alice", "Alice", "carol", "Carol", "for carol", "t", "", "", "", ""};
    for (const StoredItem* it : {&msg, &multi, &other, &file}) ASSERT_TRUE(m_db->storeItem(*it).ok());

    auto taken = m_db->takeItems("bob");  // letter case ignored
    ASSERT_TRUE(taken.ok()) << taken.error();
    ASSERT_EQ(taken.value().size(), 3u);
    auto strip = [](StoredItem i) {
        i.id = 0;
        return i;
    };
    EXPECT_EQ(strip(taken.value()[0]), msg);
    EXPECT_EQ(strip(taken.value()[1]), multi);
    EXPECT_EQ(strip(taken.value()[2]), file);
    EXPECT_TRUE(m_db->takeItems("bob").value().empty());
    auto rest = m_db->allItems().value();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(strip(rest[0]), other);
}

TEST_P(ServerDatabaseTest, ConvertsStoredTextsBothWays) {
    const StringCipher cipher;
    const std::string invalid = "caf\xE9 \x80" "abc";  // not UTF-8: kept as exact bytes
    const std::string tooLong(60000, 'x');             // its cipher text would not fit in a record
    ASSERT_TRUE(m_db->storeItem({0, "MSG", "a", "A", "b", "B", "plain 'text'", "t", "", "", "", ""}).ok());
    ASSERT_TRUE(m_db->storeItem({0, "MULTIMSG", "a", "A", "c", "", invalid, "t", "", "", "{G}", "c\r\n"}).ok());
    ASSERT_TRUE(m_db->storeItem({0, "FILE", "a", "A", "b", "B", "file note", "t", "f", "{R}", "", ""}).ok());
    ASSERT_TRUE(m_db->storeItem({0, "MSG", "a", "A", "b", "B", tooLong, "t", "", "", "", ""}).ok());
    auto n = m_db->convertStoredTexts(true, cipher);
    ASSERT_TRUE(n.ok()) << n.error();
    EXPECT_EQ(n.value().converted, 2);
    EXPECT_EQ(n.value().keptPlain, 1);
    auto items = m_db->allItems().value();
    EXPECT_EQ(items[0].msg, cipher.encryptBytes("plain 'text'"));
    EXPECT_EQ(items[1].msg, cipher.encryptBytes(invalid));
    EXPECT_EQ(items[2].msg, "file note");  // file offers are never converted
    EXPECT_EQ(items[3].msg, tooLong);
    ASSERT_TRUE(m_db->convertStoredTexts(false, cipher).ok());
    items = m_db->allItems().value();
    EXPECT_EQ(items[0].msg, "plain 'text'");
    EXPECT_EQ(items[1].msg, invalid);
    EXPECT_EQ(items[3].msg, tooLong);
}

// Whatever bytes a record carried come back the same; texts that are valid
// in the code page are stored as readable text and need no exact copy.
TEST_P(ServerDatabaseTest, StoredItemsKeepTheirBytes) {
    const StoredItem odd{0,         "FILE",     "al\xFFice", "\xE9", "bob", "B\x80", std::string(255, '\xFF'),
                         "t\x01\x02", "f\xFE.txt", "{R}",     "",     ""};
    const StoredItem multi{0, "MULTIMSG", "a", "A", "bob", "", std::string("\0\xC3", 2), "t", "", "", "{G}",
                           "bob\r\n\xC0\xAF\r\n"};
    const StoredItem plain{0, "MSG", "a", "A", "bob", "B", "caf\xC3\xA9 \xE4\xBD\xA0\xE5\xA5\xBD", "t", "", "", "", ""};
    for (const StoredItem* it : {&odd, &multi, &plain}) ASSERT_TRUE(m_db->storeItem(*it).ok());

    auto taken = m_db->takeItems("BOB");
    ASSERT_TRUE(taken.ok()) << taken.error();
    ASSERT_EQ(taken.value().size(), 3u);
    const StoredItem* stored[] = {&odd, &multi, &plain};
    for (std::size_t i = 0; i < 3; ++i) {
        StoredItem got = taken.value()[i];
        got.id = 0;
        EXPECT_EQ(got, *stored[i]) << "item " << i;
    }
}

// The server's stores: users only (letter case ignored), a quota per
// receiver, one multi-person item for many receivers; read back in batches.
TEST_P(ServerDatabaseTest, StoreRulesAndBatchedReading) {
    user("bob", "");
    user("carol", "");
    m_db->setOfflineLimits({3, 0});
    auto item = [](const std::string& to, const std::string& text) {
        return std::make_shared<const StoredItem>(StoredItem{0, "MSG", "a", "A", to, "", text, "t", "", "", "", ""});
    };
    const auto multi = std::make_shared<const StoredItem>(
        StoredItem{0, "MULTIMSG", "a", "A", "", "", "m", "t", "", "", "{G}", "BOB\r\ncarol\r\nzed\r\n"});
    auto refused = m_db->storeRequests({{item("BOB", "1"), {}},
                                        {item("nobody", "x"), {}},
                                        {multi, {"BOB", "carol", "zed"}},
                                        {item("bob", "2"), {}},
                                        {item("bob", "3"), {}}});
    ASSERT_TRUE(refused.ok()) << refused.error();
    ASSERT_EQ(refused.value().size(), 3u);  // nobody, zed, and bob's fourth
    EXPECT_NE(refused.value()[0].find("\"nobody\" is not a user"), std::string::npos) << refused.value()[0];
    EXPECT_NE(refused.value()[2].find("\"bob\" is full"), std::string::npos) << refused.value()[2];

    auto first = m_db->readItems("bob", 0, 2);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_EQ(first.value().size(), 2u);
    EXPECT_EQ(first.value()[0].msg, "1");
    EXPECT_EQ(first.value()[1].msg, "m");
    EXPECT_EQ(first.value()[1].receiverId, "BOB");
    auto rest = m_db->readItems("Bob", first.value()[1].id, 2);
    ASSERT_EQ(rest.value().size(), 1u);
    EXPECT_EQ(rest.value()[0].msg, "2");
    ASSERT_TRUE(m_db->deleteItems({first.value()[0].id, rest.value()[0].id}).ok());
    EXPECT_EQ(m_db->readItems("bob", 0, 10).value().size(), 1u);
    // Room again after the deletes.
    ASSERT_TRUE(m_db->storeRequests({{item("bob", "4"), {}}}).value().empty());
    EXPECT_EQ(m_db->readItems("carol", 0, 10).value().size(), 1u);
}

// The store's share of one sender, over all receivers and over the
// connections of the database threads (stores are spread over them by
// receiver): beyond it the sender's items are refused, one line per sender;
// other senders are not held back, and deletes make room again.
TEST_P(ServerDatabaseTest, SenderBudgetSpansReceiversAndConnections) {
    for (const char* name : {"bob", "carol", "dave"}) user(name, "");
    auto other = secondConnection();
    ASSERT_TRUE(other);
    auto shared = std::make_shared<SenderUsage>();
    const OfflineLimits limits{0, 0, 3 * (10 + 256)};  // three items of ten bytes from one sender
    for (ServerDatabase* db : {m_db.get(), other.get()}) {
        db->setOfflineLimits(limits);
        db->shareSenderUsage(shared);
    }
    auto item = [](const std::string& from, const std::string& to) {
        return std::make_shared<const StoredItem>(
            StoredItem{0, "MSG", from, from, to, to, "0123456789", "t", "", "", "", ""});
    };
    auto stored = [&](ServerDatabase& db, const std::vector<StoreRequest>& requests) {
        auto refused = db.storeRequests(requests);
        EXPECT_TRUE(refused.ok()) << refused.error();
        return refused.ok() ? refused.value() : std::vector<std::string>{};
    };
    EXPECT_TRUE(stored(*m_db, {{item("alice", "bob"), {}}, {item("ALICE", "carol"), {}}}).empty());
    EXPECT_TRUE(stored(*other, {{item("alice", "dave"), {}}}).empty());
    const auto multi = std::make_shared<const StoredItem>(
        StoredItem{0, "MULTIMSG", "alice", "A", "", "", "0123456789", "t", "", "", "{G}", ""});
    const auto refused = stored(*other, {{multi, {"bob", "carol", "dave"}}, {item("erin", "bob"), {}}});
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].rfind("3 items from \"alice\" not stored: ", 0), 0u) << refused[0];
    EXPECT_EQ(m_db->allItems().value().size(), 4u);  // alice's three and erin's

    // A delete on either connection makes room for the sender again.
    ASSERT_EQ(m_db->takeItems("carol").value().size(), 1u);
    EXPECT_TRUE(stored(*other, {{item("alice", "carol"), {}}}).empty());
    EXPECT_EQ(stored(*m_db, {{item("alice", "carol"), {}}}).size(), 1u);
}

// A table made before the column of exact bytes existed gets it, and its rows
// are read from their texts.
TEST_P(ServerDatabaseTest, OlderOfflineTableIsUpgraded) {
    QSqlDatabase db = QSqlDatabase::database(QString::fromStdString(m_db->connectionName()), false);
    QSqlQuery query(db);
    ASSERT_TRUE(query.exec("DROP TABLE T_UNDELIVEMSG"));
    ASSERT_TRUE(query.exec("CREATE TABLE T_UNDELIVEMSG (ID INTEGER, SENDERID TEXT, SENDERNAME TEXT, RECEIVERID TEXT, "
                           "RECEIVERNAME TEXT, MSG TEXT, MSGTYPE TEXT, SENDTIME TEXT, FILENAME TEXT, REGFILENAME TEXT, "
                           "MultiChatID TEXT, MEMBERS TEXT)"));
    ASSERT_TRUE(query.exec("INSERT INTO T_UNDELIVEMSG (ID, SENDERID, SENDERNAME, RECEIVERID, RECEIVERNAME, MSG, MSGTYPE, "
                           "SENDTIME) VALUES (1, 'alice', 'Alice', 'bob', 'Bob', 'caf\xC3\xA9 O''Brien', 'MSG', 't')"));
    ASSERT_TRUE(m_db->ensureSchema().ok());
    auto taken = m_db->takeItems("bob");
    ASSERT_TRUE(taken.ok()) << taken.error();
    ASSERT_EQ(taken.value().size(), 1u);
    EXPECT_EQ(taken.value()[0].msg, "caf\xC3\xA9 O'Brien");
}

TEST_P(ServerDatabaseTest, DemoSeedFillsOnlyAnEmptyDirectory) {
    auto seeded = m_db->seedDemo();
    ASSERT_TRUE(seeded.ok()) << seeded.error();
    EXPECT_TRUE(seeded.value());
    EXPECT_EQ(m_db->countUsers().value(), 8);
    EXPECT_FALSE(m_db->seedDemo().value());
    EXPECT_EQ(m_db->findUser("alice").value()->groupName, "Management");
    EXPECT_EQ(m_db->findUser("henry").value()->groupName, "");
}

TEST_P(ServerDatabaseTest, AdministrationIsAllOrNothing) {
    auto sales = m_db->saveDepartment({0, "Sales", "11000000"});
    ASSERT_TRUE(sales.ok()) << sales.error();
    auto other = m_db->saveDepartment({0, "Other", "1"});
    ASSERT_TRUE(other.ok()) << other.error();
    user("ann", std::to_string(sales.value()));
    user("Ben", std::to_string(sales.value()));
    // Saving the department's rights gives them to its users.
    ASSERT_TRUE(m_db->saveDepartment({sales.value(), "Sales", "00000011"}).ok());
    const auto users = m_db->users().value();
    for (const auto& u : users) EXPECT_EQ(u.rights, "00000011") << u.userLog;
    EXPECT_EQ(m_db->users().value().front().deptName, "Sales");
    EXPECT_TRUE(m_db->userLogTaken("BEN", 0).value());
    EXPECT_FALSE(m_db->userLogTaken("ben", m_db->users().value()[1].id).value());
    EXPECT_EQ(m_db->countDepartmentUsers(sales.value()).value(), 2);

    // The database refuses: nothing changes, and its message comes back.
    QSqlDatabase raw = QSqlDatabase::database(QString::fromStdString(m_db->connectionName()), false);
    QSqlQuery q(raw);
    if (GetParam() == Engine::PostgreSQL) {
        ASSERT_TRUE(q.exec("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused by test'; "
                           "END $$ LANGUAGE plpgsql"));
        ASSERT_TRUE(q.exec("CREATE TRIGGER refuse_group BEFORE DELETE ON T_GROUP FOR EACH ROW EXECUTE FUNCTION refuse()"));
        ASSERT_TRUE(q.exec("CREATE TRIGGER refuse_user BEFORE UPDATE ON T_USER FOR EACH ROW EXECUTE FUNCTION refuse()"));
    } else {
        ASSERT_TRUE(q.exec("CREATE TRIGGER refuse_group BEFORE DELETE ON T_GROUP BEGIN SELECT RAISE(ABORT, 'refused by "
                           "test'); END"));
        ASSERT_TRUE(q.exec("CREATE TRIGGER refuse_user BEFORE UPDATE ON T_USER BEGIN SELECT RAISE(ABORT, 'refused by "
                           "test'); END"));
    }
    auto moved = m_db->moveUsersAndDeleteDepartment(sales.value(), other.value());
    ASSERT_FALSE(moved.ok());
    EXPECT_NE(moved.error().find("refused by test"), std::string::npos) << moved.error();
    auto gone = m_db->deleteDepartmentWithUsers(sales.value());
    ASSERT_FALSE(gone.ok());
    UserRow changed = m_db->users().value().front();
    changed.jobTitle = "Changed";
    auto saved = m_db->updateUser(changed);
    ASSERT_FALSE(saved.ok());
    EXPECT_NE(saved.error().find("refused by test"), std::string::npos) << saved.error();
    auto after = m_db->users().value();
    ASSERT_EQ(after.size(), 2u);  // nobody deleted
    for (const auto& u : after) {
        EXPECT_EQ(u.deptId, std::to_string(sales.value())) << u.userLog;  // nobody moved
        EXPECT_EQ(u.jobTitle, "Job");
    }
    EXPECT_EQ(m_db->departments().value().size(), 2u);
    ASSERT_TRUE(q.exec("DROP TRIGGER refuse_group" + QString(GetParam() == Engine::PostgreSQL ? " ON T_GROUP" : "")));
    ASSERT_TRUE(q.exec("DROP TRIGGER refuse_user" + QString(GetParam() == Engine::PostgreSQL ? " ON T_USER" : "")));
    ASSERT_TRUE(m_db->moveUsersAndDeleteDepartment(sales.value(), other.value()).ok());
    ASSERT_TRUE(m_db->deleteDepartmentWithUsers(other.value()).ok());
    EXPECT_TRUE(m_db->users().value().empty());
    EXPECT_TRUE(m_db->departments().value().empty());
}

// The ODBC driver leaks a little on every disconnect, inside a library the
// driver manager has already unloaded; those tests run in a binary of their
// own with the leak checker off (see CMakeLists.txt).
#ifdef KIV_TEST_ODBC
INSTANTIATE_TEST_SUITE_P(Engines, ServerDatabaseTest, testing::Values(Engine::ODBC), engineName);
#else
INSTANTIATE_TEST_SUITE_P(Engines, ServerDatabaseTest, testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         engineName);
#endif

#ifndef KIV_TEST_ODBC
TEST(DbConfig, ParsesTheThreeForms) {
    auto sqlite = DbConfig::parse("kivserver.db", "/srv/kiv");
    EXPECT_EQ(sqlite->kind, DbConfig::Kind::SQLite);
    EXPECT_EQ(sqlite->sqlitePath, "/srv/kiv/kivserver.db");
    EXPECT_EQ(DbConfig::parse("/data/x.db", "/srv/kiv")->sqlitePath, "/data/x.db");
    auto pg = DbConfig::parse("postgresql://kiv:p%40ss@127.0.0.1:6543/dir", "/h");
    ASSERT_TRUE(pg.ok());
    EXPECT_EQ(pg->kind, DbConfig::Kind::PostgreSQL);
    EXPECT_EQ(pg->password, "p@ss");
    EXPECT_EQ(pg->port, 6543);
    EXPECT_EQ(pg->databaseName, "dir");
    EXPECT_FALSE(DbConfig::parse("postgresql://127.0.0.1/", "/h").ok());
    auto odbc = DbConfig::parse("odbc:DSN=KivServer", "/h");
    EXPECT_EQ(odbc->kind, DbConfig::Kind::ODBC);
    EXPECT_EQ(odbc->odbcConnection, "DSN=KivServer");
}

TEST(Birthday, TextAndParsing) {
    EXPECT_EQ(birthdayText("1990-02-03"), "1990-02-03");
    EXPECT_EQ(birthdayText("1990-02-03 00:00:00"), "1990-02-03");
    EXPECT_EQ(birthdayText("1990-02-03 10:20:30"), "1990-02-03 10:20:30");
    EXPECT_EQ(birthdayText(""), "");
    EXPECT_EQ(birthdayText("garbage"), "");
    EXPECT_EQ(parseBirthday("1990/2/3"), "1990-02-03");
    EXPECT_EQ(parseBirthday(" 1990-02-03 "), "1990-02-03");
    EXPECT_EQ(parseBirthday("31.12.1990"), "1990-12-31");
    EXPECT_EQ(parseBirthday("12/31/1990"), "1990-12-31");
    EXPECT_EQ(parseBirthday("2/3/1990 10:20:30"), "1990-02-03 10:20:30");
    for (const char* bad : {"1990-02-30", "13/25/1990", "25/12/1990", "1990", "not a date"}) EXPECT_FALSE(parseBirthday(bad)) << bad;
}
#endif

}  // namespace
