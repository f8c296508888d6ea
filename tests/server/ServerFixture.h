#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/MessageRecords.h"
#include "common/SessionRecords.h"
#include "server/core/ServerDatabase.h"
#include "ProtocolClient.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "Wait.h"

namespace kiv::test {

// A home folder with the demo company (and any extra users), and the real
// server program running on it.
class ServerFixture : public testing::Test {
protected:
    void SetUp() override { seed(); }

    // Adds users before start() through the data layer on the home's database.
    void seed(const std::vector<server::UserRow>& extra = {}) {
        auto config = server::DbConfig::parse("kivserver.db", m_home.path());
        auto db = server::ServerDatabase::open(config.value(), "fixture-seed");
        ASSERT_TRUE(db.ok()) << db.error();
        ASSERT_TRUE(db.value()->ensureSchema().ok());
        db.value()->seedDemo();
        for (const auto& u : extra) ASSERT_TRUE(db.value()->addUser(u).ok());
    }

    void startServer(const std::string& extraConfig = "") {
        m_server = std::make_unique<ServerProcess>(m_home.path(), extraConfig);
        ASSERT_TRUE(m_server->start()) << m_server->errors();
    }

    std::unique_ptr<ProtocolClient> connect() { return std::make_unique<ProtocolClient>(m_server->port()); }

    // A client signed in as a demo user ("alice" with password "alice1"...),
    // having sent its first "status".
    std::unique_ptr<ProtocolClient> signedIn(const std::string& name, const std::string& presence = "Online") {
        auto c = connect();
        auto suc = c->signIn(name, name + "1");
        EXPECT_TRUE(suc.has_value()) << "sign-in of " << name << " failed: " << c->lastFailLog;
        if (!presence.empty()) c->send(common::StatusRecord{name, presence}.encode());
        return c;
    }

    static common::ChatRecord chat(const std::string& from, const std::string& to, const std::string& text) {
        common::ChatRecord c;
        c.senderId = from;
        c.senderName = from;
        c.receiverId = to;
        c.receiverName = to;
        c.fontColor = "clRed";
        c.fontName = "Arial";
        c.sendTime = "2026-12-12 10:00:00";
        c.fontSize = 10;
        c.bold = 1;
        c.text = text;
        return c;
    }

    // The rows the server's offline store holds for `receiver` (letter case
    // ignored, as the server ignores it), read from the database file.
    std::size_t storedRows(const std::string& receiver) {
        auto db = server::ServerDatabase::open(*server::DbConfig::parse("kivserver.db", m_home.path()),
                                               "rows-" + std::to_string(++m_rowReads));
        if (!db.ok()) return 0;
        const auto items = db.value()->allItems();
        if (!items.ok()) return 0;
        const auto lower = [](std::string t) {
            for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return t;
        };
        std::size_t n = 0;
        for (const auto& it : items.value()) n += lower(it.receiverId) == lower(receiver);
        return n;
    }

    // Waits until the store holds `rows` rows for `receiver`: the server
    // stores on its database thread, after the sender's records were read.
    bool waitStored(const std::string& receiver, std::size_t rows, int timeoutMs = 15000) {
        return waitUntil([&] { return storedRows(receiver) == rows; }, timeoutMs);
    }

    TempDir m_home;
    std::unique_ptr<ServerProcess> m_server;
    int m_rowReads = 0;
};

}  // namespace kiv::test
