#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ProtocolClient.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "Wait.h"
#include "client/core/ClientCore.h"
#include "client/core/SoundPlayer.h"
#include "client/core/WindowHandles.h"
#include "common/RecordReader.h"
#include "common/SessionRecords.h"

// Test failures print Qt strings as text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[' << l.join(", ").toStdString() << ']';
}
QT_END_NAMESPACE

namespace kiv::client {
// Test failures name a side panel's mode by its word.
inline void PrintTo(SidePanelMode mode, std::ostream* os) {
    *os << sidePanelWord(mode).toStdString();
}
}  // namespace kiv::client

namespace kiv::test {

// Remembers the sounds a client would play.
class RecordingSoundPlayer : public client::SoundPlayer {
  public:
    explicit RecordingSoundPlayer(std::shared_ptr<QStringList> played) : m_played(std::move(played)) {}
    void play(const QString& path) override { m_played->append(path); }

  private:
    std::shared_ptr<QStringList> m_played;
};

// The real headless server with the demo company, on free loopback ports.
class DemoServer {
  public:
    // extraConfig: more "key=value\n" lines for the server's configuration.
    explicit DemoServer(const std::string& extraConfig = "") : m_process(m_home.path(), extraConfig) {}
    // Seeds the demo company and starts the server; fails the test when it cannot.
    bool start() {
        const std::string seed = serverBinary() + " --seed-demo --home " + m_home.path() + " >/dev/null 2>&1";
        if (std::system(seed.c_str()) != 0) return false;
        return m_process.start();
    }
    ServerProcess& process() { return m_process; }
    quint16 port() const { return m_process.port(); }

  private:
    TempDir m_home;
    ServerProcess m_process;
};

// A client core on a home folder of its own, with loopback as its
// only address and a sound player that records.
struct TestClient {
    TempDir home;
    std::shared_ptr<QStringList> sounds = std::make_shared<QStringList>();
    std::unique_ptr<client::ClientCore> core;

    // `audio`: the call sound devices (default: the real ones, ALSA).
    explicit TestClient(bool withSoundFiles = true, std::unique_ptr<client::CallAudio> audio = nullptr) {
        client::ClientOptions o;
        o.home = QString::fromStdString(home.path());
        o.localAddresses = QStringList{"127.0.0.1"};
        client::ClientCore::Platform p;
        p.sound = std::make_unique<RecordingSoundPlayer>(sounds);
        p.audio = std::move(audio);
        core = std::make_unique<client::ClientCore>(o, std::move(p));
        if (withSoundFiles) {
            std::filesystem::create_directories(home.path() + "/Sound");
            for (const char* f : {"Online.wav", "Offline.wav", "Call.wav", "Receive.wav"})
                writeFile(home.path() + "/Sound/" + f, "RIFF");
        }
    }
};

// A conversation window as the core sees it: hidden until shown.
struct QuietConversation : client::ConversationHandle {
    QuietConversation() { about.peerId = "bob"; }
    const client::ConversationInfo& info() const override { return about; }
    client::CallSlot& call() override { return slot; }
    const client::CallSlot& call() const override { return slot; }
    void showSidePage(client::SidePanelMode mode) override { page = mode; }
    std::optional<client::SidePanelMode> sidePage() const override { return page; }
    void setSidePageMode(client::SidePanelMode mode) override { page = mode; }
    void showInvitation(const QString&) override {}
    void setCallVolumes(std::optional<int>, std::optional<int>) override {}
    void setVideoShown(bool) override {}
    void showPreview(const media::VideoFrame&) override {}
    void showPicture(const media::VideoFrame&) override {}
    void setPictureSize(int, int) override {}
    bool isVisibleWindow() const override { return visible; }
    void showAndActivate() override { visible = true; }
    void setSignedIn(bool) override {}
    void userStateChanged(const client::User&) override {}
    void appendLine(const QString&, const client::MessageFormat&) override {}
    void messageArrived() override {}
    void dispose() override {}
    client::ConversationInfo about;
    client::CallSlot slot;
    std::optional<client::SidePanelMode> page;
    bool visible = false;
};

// Call sound devices that only record what the call service asks of them.
struct RecordingCallAudio : client::CallAudio {
    struct Log {
        QStringList calls;  // "start SESSION", "stop", "setVolume D C V"
        std::vector<common::AudioDatagram> received;
        Sender sender;  // the running call's, to send "recorded" speech
        Opened opened{true, true};
        std::map<std::pair<int, int>, int> volumes;
    };
    explicit RecordingCallAudio(std::shared_ptr<Log> log) : log(std::move(log)) {}
    Opened start(const QString& sessionId, Sender send) override {
        log->calls << "start " + sessionId;
        log->sender = std::move(send);
        return log->opened;
    }
    void stop() override {
        if (!log->sender) return;
        log->calls << "stop";
        log->sender = nullptr;
    }
    void received(const common::AudioDatagram& d) override { log->received.push_back(d); }
    std::optional<int> volume(int d, int c) override {
        const auto it = log->volumes.find({d, c});
        return it == log->volumes.end() ? std::nullopt : std::optional<int>(it->second);
    }
    void setVolume(int d, int c, int v) override {
        log->calls << QString("setVolume %1 %2 %3").arg(d).arg(c).arg(v);
    }
    std::shared_ptr<Log> log;
};

// One whole record, as the connection would deliver it.
inline common::RawRecord rawRecord(const common::Bytes& bytes) {
    common::RecordReader reader(common::Side::Client);
    common::ByteView input(bytes);
    common::RawRecord r;
    reader.read(input, r);
    return r;
}

// A directory line: 19 TAB-separated fields with id, name, department and gender set.
inline QString directoryLine(const QString& id, const QString& deptId, const QString& dept,
                             const QString& gender = "Male") {
    QStringList f;
    for (int i = 0; i < 19; ++i) f << QString();
    f[0] = id;
    f[1] = id;
    f[4] = deptId;
    f[5] = dept;
    f[6] = gender;
    return f.join('\t');
}

// Signs `core` in without a server: the sign-in starts as the login dialog
// starts it (towards a loopback listener that accepts and never answers) and
// the server's "suclog" with `lines` as the directory is handed to the
// record router.
// `listener`: where the connection goes (default: one that never reads).
inline void signInWithoutServer(client::ClientCore& core, const QString& ownId, const QStringList& lines,
                                const std::string& rights = "11111111", QTcpServer* listener = nullptr) {
    static QTcpServer* silent = [] {
        auto* s = new QTcpServer;
        s->listen(QHostAddress::LocalHost, 0);
        return s;
    }();
    if (!listener) listener = silent;
    core.session().signIn(ownId, "pw", client::ServerEndpoint{"127.0.0.1", listener->serverPort(), {}});
    common::SucLogRecord welcome;
    welcome.displayName = ownId.toStdString();
    welcome.rights = rights;
    welcome.directoryText = lines.join("\r\n").toStdString() + "\r\n";
    core.router().route(rawRecord(welcome.encode(core.codePage())));
}

// A loopback listener that keeps every byte its connections send, and cuts
// them into records as the server would read them.
class RecordingServer : public QTcpServer {
  public:
    RecordingServer() {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, this, [this, s] { received += s->readAll(); });
        });
    }
    // The records received so far that are not "login".
    std::vector<common::RawRecord> records() const {
        common::RecordReader reader(common::Side::Server);
        common::Bytes bytes(received.begin(), received.end());
        std::vector<common::RawRecord> out;
        reader.feed(common::ByteView(bytes), [&out](common::RawRecord&& r) {
            if (r.word() != "login") out.push_back(std::move(r));
        });
        return out;
    }
    QByteArray received;
};

}  // namespace kiv::test
