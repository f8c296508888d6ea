// Whole sessions against the server core in the same process, over loopback
// TCP: "alice" signs in and sends chats, multi-person chats, file offers,
// presence, password and detail changes and raw bytes (arbitrary fields,
// malformed records) while "bob" is signed out; then bob signs in, and what
// follows his "suclog" must be exactly the records sent to him meanwhile,
// rebuilt from the store, in order. Every other user's stored items must be
// the bytes that were sent. After each input the store is emptied, alice's
// account is restored and no session is left, so inputs do not depend on
// each other.
#include <fuzzer/FuzzedDataProvider.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ProtocolClient.h"
#include "SessionInput.h"
#include "StoreModel.h"
#include "common/MessageRecords.h"
#include "common/SessionRecords.h"
#include "server/core/ServerCore.h"

namespace {

using namespace kiv;
using common::Bytes;
using common::CodePage;
using test::ProtocolClient;
using fuzz::StoreModel;
namespace input = fuzz::session;

constexpr int kWaitMs = 3000;  // the longest any answer may take

// A client that keeps what arrives while it sends (the server may answer
// while a long input is still going out) and closes with a reset (thousands
// of connections a minute would otherwise fill the loopback ports with
// connections in TIME_WAIT); every wait is bounded by kWaitMs.
ProtocolClient::Options clientOptions() {
    ProtocolClient::Options o;
    o.readWhileSending = true;
    o.resetOnClose = true;
    o.sendTimeoutMs = kWaitMs;
    return o;
}
const std::string kSender = "alice", kSenderPassword = "alice1";
const std::string kReceiver = "bob", kReceiverPassword = "bob1";

// Keeps the server's last diagnostics, to print with a failure.
class DiagnosticLog : public server::ServerObserver {
public:
    void logLine(const std::string&) override {}
    void diagnostic(const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(text.substr(0, 300));
        if (m_lines.size() > 20) m_lines.pop_front();
    }
    void print() {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& line : m_lines) std::fprintf(stderr, "  server: %s\n", line.c_str());
    }

private:
    std::mutex m_mutex;
    std::deque<std::string> m_lines;  // guarded by m_mutex
};

// One server core for the whole run: a home in a temporary folder, ports
// chosen by the system, the database in memory, the demo company.
struct Server {
    Server() {
        static int argc = 1;
        static char name[] = "fuzz_sessions";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
        char pattern[] = "/tmp/kiv-fuzz-sessions-XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        home = pattern;
        std::ofstream(home + "/config.ini") << "[Server Info]\ntcpServer=0\nftpServer=0\nudpServer=0\n"
                                               "Addresses=127.0.0.1\nDatabase=:memory:\n";
        server::ServerCore::Options options;
        options.networkThreads = 2;
        core = std::make_unique<server::ServerCore>(home, log, options);
        check(core->initialize().ok(), "the server core does not initialise");
        check(core->start().ok(), "the server core does not start");
        check(core->database().run("", [](server::ServerDatabase& db) { return db.seedDemo(); }).ok(),
              "the demo company cannot be seeded");
        auto users = core->admin().users();
        check(users.ok(), "the users cannot be read");
        for (const auto& u : users.value()) {
            userNames.push_back(u.userLog);
            if (u.userLog == kSender) senderRow = u;
        }
        check(senderRow.id != 0, "the demo company has no alice");
    }
    ~Server() {
        core.reset();
        app.reset();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    [[noreturn]] void fail(const std::string& what) {
        std::fprintf(stderr, "fuzz_sessions: %s\n", what.c_str());
        log.print();
        std::fflush(stderr);
        std::abort();
    }
    void check(bool ok, const std::string& what) {
        if (!ok) fail(what);
    }

    std::uint16_t port() const { return core->tcpPort(); }

    // Waits until the server has handled the end of every connection.
    void waitNoSessions() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (core->onlineCount() != 0) {
            if (std::chrono::steady_clock::now() > deadline) fail("connections closed by the clients stay open");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // Gives alice back her password and details.
    void restoreSender() {
        check(core->admin().saveUser(senderRow).ok(), "alice's account cannot be restored");
    }

    std::unique_ptr<QCoreApplication> app;
    std::string home;
    DiagnosticLog log;
    std::unique_ptr<server::ServerCore> core;
    server::UserRow senderRow;  // as seeded
    std::vector<std::string> userNames;
};

Server* g_server = nullptr;

Server& theServer() {
    if (!g_server) {
        g_server = new Server();
        // Stopped before the static objects of Qt go away.
        std::atexit([] {
            delete g_server;
            g_server = nullptr;
        });
    }
    return *g_server;
}

// ---- reading the input ----

std::string nameOf(FuzzedDataProvider& in, std::span<const std::string_view> names) {
    const auto i = in.ConsumeIntegralInRange<std::size_t>(0, names.size());
    if (i < names.size()) return std::string(names[i]);
    return in.ConsumeRandomLengthString(input::kArbitraryName);
}

std::string selfName(FuzzedDataProvider& in) { return nameOf(in, input::kSelfNames); }
std::string peerName(FuzzedDataProvider& in) { return nameOf(in, input::kPeerNames); }

Bytes chatOf(FuzzedDataProvider& in) {
    common::ChatRecord c;
    c.senderId = selfName(in);
    c.senderName = in.ConsumeRandomLengthString(24);
    c.receiverId = peerName(in);
    c.receiverName = in.ConsumeRandomLengthString(24);
    c.fontColor = in.ConsumeRandomLengthString(20);
    c.fontName = in.ConsumeRandomLengthString(34);
    c.sendTime = in.ConsumeRandomLengthString(24);
    c.fontSize = in.ConsumeIntegral<std::int16_t>();
    c.bold = in.ConsumeIntegral<std::uint8_t>();
    c.italic = in.ConsumeIntegral<std::uint8_t>();
    c.underline = in.ConsumeIntegral<std::uint8_t>();
    c.offline = in.ConsumeIntegral<std::uint8_t>();
    c.text = in.ConsumeRandomLengthString(input::kMaxText);
    return c.encode(CodePage::bytes());
}

Bytes multChatOf(FuzzedDataProvider& in) {
    common::MultChatRecord m;
    m.conversationId = in.ConsumeRandomLengthString(44);
    m.senderId = selfName(in);
    m.senderName = in.ConsumeRandomLengthString(24);
    m.fontColor = in.ConsumeRandomLengthString(20);
    m.fontName = in.ConsumeRandomLengthString(34);
    m.sendTime = in.ConsumeRandomLengthString(24);
    m.fontSize = in.ConsumeIntegral<std::int16_t>();
    m.bold = in.ConsumeIntegral<std::uint8_t>();
    m.italic = in.ConsumeIntegral<std::uint8_t>();
    m.underline = in.ConsumeIntegral<std::uint8_t>();
    m.offline = in.ConsumeIntegral<std::uint8_t>();
    const auto count = in.ConsumeIntegralInRange<std::uint8_t>(0, 7);
    if (count == 7) {
        m.members = in.ConsumeRandomLengthString(240);
    } else {
        for (int i = 0; i < count; ++i) m.members += peerName(in) + "\r\n";
    }
    m.text = in.ConsumeRandomLengthString(input::kMaxText);
    return m.encode(CodePage::bytes());
}

Bytes fileSendOf(FuzzedDataProvider& in) {
    common::FileSendRecord f;
    f.senderId = selfName(in);
    f.senderName = in.ConsumeRandomLengthString(24);
    f.receiverId = peerName(in);
    f.receiverName = in.ConsumeRandomLengthString(24);
    f.note = in.ConsumeRandomLengthString(260);
    f.sendTime = in.ConsumeRandomLengthString(24);
    f.fileName = in.ConsumeRandomLengthString(54);
    f.storedName = in.ConsumeRandomLengthString(44);
    return f.encode(CodePage::bytes());
}

Bytes chgInfoOf(FuzzedDataProvider& in) {
    common::ChgInfoRecord r;
    r.userId = selfName(in);
    std::string* fields[] = {&r.firstName, &r.lastName, &r.gender, &r.jobTitle, &r.email,    &r.address, &r.postCode,
                             &r.handSet,   &r.phone,    &r.state,  &r.city,     &r.birthday, &r.remark,  &r.fax};
    for (std::size_t i = 0; i < input::kDetailWidths.size(); ++i)
        *fields[i] = in.ConsumeRandomLengthString(input::kDetailWidths[i]);
    return r.encode(CodePage::bytes());
}

// ---- one input ----

class SessionRun {
public:
    explicit SessionRun(Server& s) : m_server(s), m_model(kSender, kReceiver, s.userNames) {}

    void run(FuzzedDataProvider& in) {
        connectSender();
        for (std::size_t n = 0; n < input::kMaxOps && in.remaining_bytes() > 0; ++n) operation(in);
        finishSender();
        checkReplay();
        checkStoreAndEmpty();
        if (std::getenv("KIV_FUZZ_VERBOSE")) {
            std::size_t others = 0;
            for (const auto& [key, list] : m_model.others()) others += list.size();
            std::fprintf(stderr, "fuzz_sessions: %s; %zu connection(s), %zu replayed to bob, %zu stored for others\n",
                         m_ops.c_str(), m_connections, m_model.replay().size(), others);
        }
    }

private:
    void operation(FuzzedDataProvider& in) {
        const auto op = static_cast<input::Op>(in.ConsumeIntegralInRange<std::uint8_t>(0, input::kOpCount - 1));
        static const char* const names[] = {"chat", "multchat", "filesend", "raw", "status", "chgpass", "chginfo"};
        m_ops += m_ops.empty() ? "" : " ";
        m_ops += names[static_cast<int>(op)];
        switch (op) {
            case input::Op::Chat: sendRecord(chatOf(in)); break;
            case input::Op::MultChat: sendRecord(multChatOf(in)); break;
            case input::Op::FileSend: sendRecord(fileSendOf(in)); break;
            case input::Op::Raw: sendRaw(in); break;
            case input::Op::Status: {
                const std::string user = selfName(in);
                sendRecord(common::StatusRecord{user, in.ConsumeRandomLengthString(12)}.encode(CodePage::bytes()));
                break;
            }
            case input::Op::ChgPass: {
                const std::string user = selfName(in);
                const Bytes record =
                    common::ChgPassRecord{user, in.ConsumeRandomLengthString(24)}.encode(CodePage::bytes());
                sendRecord(record);
                expectEcho(record, common::ChgPassRecord::decode(record, CodePage::bytes())->userId);
                break;
            }
            case input::Op::ChgInfo: {
                const Bytes record = chgInfoOf(in);
                sendRecord(record);
                expectEcho(record, common::ChgInfoRecord::decode(record, CodePage::bytes())->userId);
                break;
            }
        }
    }

    // "chgpass" and "chginfo" that name alice exactly as she signed in are
    // answered with the record itself; others (another letter case may be
    // another account) are dropped.
    void expectEcho(const Bytes& record, const std::string& user) {
        if (user != kSender || !m_sender) return;
        if (!m_sender->readUntil(record, kWaitMs))
            m_server.fail("no answer to a \"" + std::string(common::RawRecord{nullptr, record}.word()) + "\" of alice");
    }

    void sendRecord(const Bytes& record) { sendBytes(record, 0); }

    void sendRaw(FuzzedDataProvider& in) {
        Bytes bytes;
        const auto records = in.ConsumeIntegralInRange<std::uint8_t>(0, 3);
        for (int i = 0; i < records; ++i) {
            Bytes r;
            switch (in.ConsumeIntegralInRange<std::uint8_t>(0, 2)) {
                case 0: r = chatOf(in); break;
                case 1: r = multChatOf(in); break;
                default: r = fileSendOf(in); break;
            }
            bytes.insert(bytes.end(), r.begin(), r.end());
        }
        const std::string tail = in.ConsumeRandomLengthString(input::kMaxRaw);
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        const auto piece = in.ConsumeIntegral<std::uint8_t>();
        // A "login" would make the connection another user's, or count as a
        // failed sign-in of alice (which the server answers by refusing her
        // for a while): neither is what this fuzzer is about.
        if (containsLogin(bytes)) return;
        sendBytes(bytes, piece);
    }

    static bool containsLogin(const Bytes& bytes) {
        common::RecordReader reader(common::Side::Server);
        bool found = false;
        reader.feed(bytes, [&](common::RawRecord&& r) {
            if (r.info && r.info->id == common::Command::Login) found = true;
        });
        return found;
    }

    // Sends bytes on alice's connection (in pieces of `piece` bytes, 0: at
    // once) and follows the server's reading of them: the records it will
    // handle go to the model; after a protocol error the server must close
    // the connection, and a record left incomplete ends it from this side.
    // Either way alice signs in again on a new connection.
    void sendBytes(const Bytes& bytes, std::size_t piece) {
        m_sender->drain();  // before, not after: an answer to these bytes is awaited by the caller
        for (std::size_t done = 0; done < bytes.size();) {
            const std::size_t n = piece == 0 ? bytes.size() - done : std::min(piece, bytes.size() - done);
            if (!m_sender->send(common::ByteView(bytes).subspan(done, n))) break;  // closed: judged below
            done += n;
        }
        const bool readable = m_reader.feed(bytes, [&](common::RawRecord&& r) { m_model.onRecord(r); });
        if (!m_model.fault().empty()) m_server.fail(m_model.fault());
        if (!readable) {
            if (!m_sender->waitClosed(kWaitMs))
                m_server.fail("the server kept a connection open after a protocol error (" + m_reader.error() + ")");
            connectSender();
            return;
        }
        if (!m_reader.atRecordBoundary()) {
            m_sender->shutdownSending();
            if (!m_sender->waitClosed(kWaitMs)) m_server.fail("the server kept a connection open after its end");
            connectSender();
            return;
        }
        if (m_sender->peerClosed()) m_server.fail("the server closed a connection that sent only whole records");
    }

    void connectSender() {
        if (m_model.touchedAccount()) m_server.restoreSender();
        m_sender = std::make_unique<ProtocolClient>(m_server.port(), clientOptions());
        ++m_connections;
        m_reader = common::RecordReader(common::Side::Server);
        if (!m_sender->connected())
            m_server.fail("the server no longer accepts connections: " + m_sender->connectError());
        if (!m_sender->signIn(kSender, kSenderPassword, 0, kWaitMs)) m_server.fail("alice can no longer sign in");
    }

    // A "chat" from `user` to itself that no input can make: an answer the
    // server gives only once everything sent before it is handled.
    Bytes marker(const std::string& user) {
        static std::uint64_t serial = 0;
        common::ChatRecord c;
        c.senderId = c.receiverId = user;
        c.sendTime = "\x01marker";
        c.text = "marker " + std::to_string(++serial);
        return c.encode();
    }

    void finishSender() {
        const Bytes m = marker(kSender);
        if (!m_sender->send(m) || !m_sender->readUntil(m, kWaitMs))
            m_server.fail("alice's records are not answered any more");
        m_sender.reset();
        m_server.waitNoSessions();
        if (m_model.touchedAccount()) {
            m_server.restoreSender();
            auto users = m_server.core->admin().users();
            bool same = false;
            for (const auto& u : users.value())
                if (u.id == m_server.senderRow.id) same = u.passWd == m_server.senderRow.passWd;
            m_server.check(same, "alice's password cannot be restored");
        }
    }

    // bob signs in; what follows "suclog" up to his own marker (sent once
    // the replay has been queued) must be exactly the model's replay.
    void checkReplay() {
        ProtocolClient bob(m_server.port(), clientOptions());
        if (!bob.connected()) m_server.fail("the server no longer accepts connections: " + bob.connectError());
        if (!bob.signIn(kReceiver, kReceiverPassword, 1, kWaitMs)) m_server.fail("bob can no longer sign in");
        // Once bob's first marker comes back the sign-in is handled and the
        // replay has started on the database thread; it deletes what it has
        // queued for bob, batch after batch. Once a task on that thread finds
        // nothing of bob's left, every replayed record is in bob's queue,
        // ahead of the second marker.
        const Bytes first = marker(kReceiver), second = marker(kReceiver);
        if (!bob.send(first)) m_server.fail("bob's connection broke");
        auto got = bob.collectUntil(first, kWaitMs);
        if (!got) m_server.fail("bob's records are not answered");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (storedFor(kReceiver) != 0) {
            if (std::chrono::steady_clock::now() > deadline) m_server.fail("bob's stored items are not all sent");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!bob.send(second)) m_server.fail("bob's connection broke");
        auto rest = bob.collectUntil(second, kWaitMs);
        if (!rest) m_server.fail("bob's records are not answered");
        got->insert(got->end(), std::make_move_iterator(rest->begin()), std::make_move_iterator(rest->end()));
        compareReplay(*got);
        bob.close();
        m_server.waitNoSessions();
    }

    // The number of items stored for `name` (letter case ignored), read on
    // that name's database thread.
    std::size_t storedFor(const std::string& name) {
        auto items = m_server.core->database().run(name, [](server::ServerDatabase& db) { return db.allItems(); });
        if (!items) m_server.fail("the store cannot be read: " + items.error());
        std::size_t n = 0;
        for (const auto& it : items.value()) n += StoreModel::key(it.receiverId) == StoreModel::key(name);
        return n;
    }

    void compareReplay(const std::deque<common::RawRecord>& got) {
        const std::vector<Bytes>& expected = m_model.replay();
        for (std::size_t i = 0; i < std::max(got.size(), expected.size()); ++i) {
            if (i < got.size() && i < expected.size() && got[i].bytes == expected[i]) continue;
            std::size_t at = 0;  // the first byte that differs
            if (i < got.size() && i < expected.size())
                while (at < expected[i].size() && at < got[i].bytes.size() && expected[i][at] == got[i].bytes[at]) ++at;
            std::string what = "bob's replay differs at record " + std::to_string(i) + " (" +
                               std::to_string(expected.size()) + " expected, " + std::to_string(got.size()) +
                               " got), from byte " + std::to_string(at);
            if (i < expected.size()) what += "\n  expected: " + describe(expected[i], at);
            if (i < got.size()) what += "\n  got:      " + describe(got[i].bytes, at);
            m_server.fail(what);
        }
    }

    // The record's word and size, and its bytes from a little before `at`.
    static std::string describe(const Bytes& record, std::size_t at) {
        const std::size_t from = at > 16 ? at - 16 : 0;
        std::string out = std::string(common::RawRecord{nullptr, record}.word()) + ", " +
                          std::to_string(record.size()) + " bytes; from byte " + std::to_string(from) + ":";
        static const char* digits = "0123456789abcdef";
        for (std::size_t i = from; i < record.size() && i < from + 64; ++i) {
            out += ' ';
            out += digits[record[i] >> 4];
            out += digits[record[i] & 15];
        }
        return out;
    }

    // Nothing of bob's is left; everyone else's items are the bytes sent to
    // them, in order (alice's own may have been stored when her connection
    // closed with records still queued: not judged). Then the store is
    // emptied for the next input.
    void checkStoreAndEmpty() {
        // Emptied through the data layer, which keeps count of what each
        // receiver holds.
        auto items = m_server.core->database().run("", [](server::ServerDatabase& db) {
            auto all = db.allItems();
            if (!all) return all;
            std::set<std::string> receivers;
            for (const auto& it : all.value()) receivers.insert(it.receiverId);
            for (const std::string& r : receivers) {
                auto taken = db.takeItems(r);
                if (!taken) return common::Result<std::vector<server::StoredItem>>(common::Error{taken.error()});
            }
            auto left = db.allItems();
            if (!left) return left;
            if (!left.value().empty())
                return common::Result<std::vector<server::StoredItem>>(
                    common::Error{std::to_string(left.value().size()) + " item(s) cannot be taken by their receiver's name"});
            return all;
        });
        if (!items) m_server.fail("the store cannot be read and emptied: " + items.error());
        std::map<std::string, std::vector<server::StoredItem>> stored;
        for (server::StoredItem& it : items.value()) {
            const std::string key = StoreModel::key(it.receiverId);
            if (key == StoreModel::key(kSender)) continue;
            if (key == StoreModel::key(kReceiver)) m_server.fail("an item for bob is still stored after his sign-in");
            it.id = 0;
            stored[key].push_back(std::move(it));
        }
        if (stored == m_model.others()) return;
        std::string what = "the items stored for others differ from what was sent:";
        for (const auto& [key, list] : m_model.others()) {
            const auto found = stored.find(key);
            what += "\n  \"" + key + "\": " + std::to_string(list.size()) + " expected, " +
                    std::to_string(found == stored.end() ? 0 : found->second.size()) + " stored";
        }
        for (const auto& [key, list] : stored)
            if (!m_model.others().count(key))
                what += "\n  \"" + key + "\": " + std::to_string(list.size()) + " stored, none expected";
        m_server.fail(what);
    }

    Server& m_server;
    StoreModel m_model;
    std::unique_ptr<ProtocolClient> m_sender;
    std::string m_ops;  // the operations read, for KIV_FUZZ_VERBOSE
    std::size_t m_connections = 0;
    common::RecordReader m_reader{common::Side::Server};  // the server's reading of alice's connection
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    SessionRun(theServer()).run(in);
    return 0;
}
