#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/MessageRecords.h"
#include "common/SessionRecords.h"
#include "server/core/ServerDatabase.h"
#include "ProtocolClient.h"
#include "TestSupport.h"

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

    TempDir m_home;
    std::unique_ptr<ServerProcess> m_server;
};

}  // namespace kiv::test
