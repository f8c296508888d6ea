#pragma once

// Our client with its windows, signed in to the real server, and raw
// protocol clients read while our event loop runs.
#include <QDeadlineTimer>

#include "ClientTestSupport.h"
#include "UiTestSupport.h"
#include "client/ui/ChatWindow.h"
#include "client/ui/ClientWindows.h"

namespace kiv::test {

using client::ChatWindow;
using client::ClientWindows;
using client::ServerEndpoint;

inline const QDateTime kNow(QDate(2026, 12, 13), QTime(9, 30, 0));
inline constexpr const char* kSendTime = "2026-12-13 09:30:00";

// One of our clients with its windows, signed in to `server`.
struct Person {
    TestClient c;
    RecordingPrompter prompter;
    std::unique_ptr<ClientWindows> windows;
    std::optional<QStringList> invite;

    bool start() {
        if (windows) return true;
        if (!c.core->create()) return false;
        windows = std::make_unique<ClientWindows>(*c.core, prompter, nullptr);
        windows->runUserSelection = [this](const QStringList&) { return invite; };
        c.core->conversations().now = [] { return kNow; };
        return true;
    }
    bool signIn(const DemoServer& server, const QString& id, const QString& password,
                const client::ProxySettings& proxy = {}) {
        if (!start()) return false;
        c.core->session().signIn(id, password, ServerEndpoint{"127.0.0.1", server.port(), proxy});
        return waitFor([this] { return c.core->state().signedIn; });
    }
    ~Person() { windows.reset(); }
    ChatWindow* byPeer(const QString& id) {
        return dynamic_cast<ChatWindow*>(c.core->windows().findConversationByPeer(id));
    }
    ChatWindow* byId(const QString& id) {
        return dynamic_cast<ChatWindow*>(c.core->windows().findConversationById(id));
    }
    ChatWindow* last() {
        const auto all = c.core->windows().conversations();
        return all.isEmpty() ? nullptr : dynamic_cast<ChatWindow*>(all.last());
    }
    const common::CodePage& cp() { return c.core->codePage(); }
};

// The next record of `word` a raw client receives, while our clients' event
// loops run.
inline std::optional<common::RawRecord> await(ProtocolClient& raw, const std::string& word, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        spin(20);
        if (auto r = raw.readWord(word, 10)) return r;
    }
    return std::nullopt;
}

}  // namespace kiv::test
