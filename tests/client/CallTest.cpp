// Call set-up in conversation windows, offscreen: the client against a
// loopback socket that plays the server's UDP port and one that plays the
// peer; the server's relayed records are handed to the router.
#include <gtest/gtest.h>

#include <QLabel>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QUdpSocket>

#include "ClientTestSupport.h"
#include "UiTestSupport.h"
#include "client/core/ClientSettings.h"
#include "client/ui/ChatWindow.h"
#include "client/ui/ClientWindows.h"
#include "common/Datagrams.h"
#include "common/TextKeys.h"

namespace kiv::client {
namespace {

using common::AvInviteRecord;
using common::AvState;
using test::waitFor;

const QString kSession = "{11111111-2222-3333-4444-555555555555}";
const QString kPeerSession = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";

const QStringList kDirectory = {
    test::directoryLine("me", "1", "Sales"),
    test::directoryLine("ann", "1", "Sales", "Female"),
    test::directoryLine("bob", "2", "Admin"),
    test::directoryLine("carl", "2", "Admin"),
};

// A loopback UDP socket that keeps what arrives.
struct UdpEnd {
    QUdpSocket socket;
    UdpEnd() { socket.bind(QHostAddress::LocalHost, 0); }
    quint16 port() const { return socket.localPort(); }
    // The next datagram within `ms`, or nullopt.
    std::optional<QNetworkDatagram> next(int ms = 3000) {
        if (!waitFor([this] { return socket.hasPendingDatagrams(); }, ms)) return std::nullopt;
        return socket.receiveDatagram();
    }
    // Nothing more arrives within `ms`.
    bool silent(int ms = 300) {
        test::spin(ms);
        return !socket.hasPendingDatagrams();
    }
    void send(const common::Bytes& bytes, quint16 to) {
        socket.writeDatagram(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()),
                             QHostAddress::LocalHost, to);
    }
};

std::optional<AvInviteRecord> step(const std::optional<QNetworkDatagram>& d) {
    if (!d) return std::nullopt;
    const QByteArray b = d->data();
    const auto parsed =
        common::parseDatagram(common::ByteView(reinterpret_cast<const std::uint8_t*>(b.constData()),
                                               static_cast<std::size_t>(b.size())),
                              common::Side::Server);
    if (!parsed || !std::holds_alternative<AvInviteRecord>(*parsed)) return std::nullopt;
    return std::get<AvInviteRecord>(*parsed);
}

class CallTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(c.core->create());
        windows = std::make_unique<ClientWindows>(*c.core, prompter, nullptr);
        // No set-up wizard: a first call goes ahead with the default devices.
        c.core->calls().runWizard = {};
        c.core->calls().newSessionId = [] { return kSession; };
    }
    void TearDown() override { windows.reset(); }

    void signIn(const std::string& rights = "11111111") {
        c.core->session().signIn("me", "pw", ServerEndpoint{"127.0.0.1", tcp.serverPort(), {}});
        common::SucLogRecord welcome;
        welcome.displayName = "me";
        welcome.rights = rights;
        welcome.udpPort = serverUdp.port();
        welcome.directoryText = kDirectory.join("\r\n").toStdString() + "\r\n";
        c.core->router().route(test::rawRecord(welcome.encode(c.core->codePage())));
        ASSERT_TRUE(c.core->state().signedIn);
    }
    ChatWindow* windowWith(const QString& peer) {
        return dynamic_cast<ChatWindow*>(c.core->windows().findConversationByPeer(peer));
    }
    ChatWindow* open(const QString& peer) {
        windows->openChatWith(peer);
        return windowWith(peer);
    }
    // A record the server relays over TCP.
    void relay(const AvInviteRecord& r) { c.core->router().route(test::rawRecord(r.encode())); }
    AvInviteRecord from(const std::string& peer, AvState st, const QString& session, std::uint8_t kind = 0) {
        AvInviteRecord r;
        r.sessionId = session.toStdString();
        r.senderId = r.senderName = peer;
        r.targetId = r.targetName = "me";
        r.mediaKind = kind;
        r.state = static_cast<std::int32_t>(st);
        r.senderIp = "127.0.0.1";
        r.senderPort = std::to_string(peerUdp.port());
        return r;
    }
    // A step "me" sends to `peer` with every other byte 0 (Invite, Decline, End).
    static AvInviteRecord to(const std::string& peer, AvState st, const QString& session) {
        AvInviteRecord r;
        r.sessionId = session.toStdString();
        r.senderId = r.senderName = "me";
        r.targetId = r.targetName = peer;
        r.state = static_cast<std::int32_t>(st);
        return r;
    }
    quint16 clientPort() const { return c.core->udp().localPort(); }
    // A notice as the pane shows it: the notice picture, then the text.
    static QString notice(const QString& text) { return QString(" ") + QChar(0xFFFC) + " " + text; }
    QString lastLine(ChatWindow* w) const {
        const QStringList lines = w->conversationPane->toPlainText().split('\n', Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last();
    }
    // The invitation "peer" sends: its addresses are the peer socket.
    AvInviteRecord invitation(const std::string& peer, std::uint8_t kind = 0) {
        AvInviteRecord r = from(peer, AvState::Invite, kPeerSession, kind);
        r.senderLocalAddrs = "127.0.0.1:" + std::to_string(peerUdp.port()) + ";";
        return r;
    }

    std::shared_ptr<test::RecordingCallAudio::Log> audio = std::make_shared<test::RecordingCallAudio::Log>();
    test::TestClient c{true, std::make_unique<test::RecordingCallAudio>(audio)};
    test::RecordingPrompter prompter;
    test::RecordingServer tcp;
    UdpEnd serverUdp, peerUdp;
    std::unique_ptr<ClientWindows> windows;
};

TEST_F(CallTest, CallerInvitesFindsThePathTalksUpgradesToADirectPathAndEnds) {
    signIn();
    ChatWindow* w = open("ann");
    ASSERT_TRUE(w);
    windows->startTalking(*w);

    // Calling: the invitation goes to the server's UDP port, the voice page shows, it rings.
    const auto invite = step(serverUdp.next());
    ASSERT_TRUE(invite);
    AvInviteRecord want = to("ann", AvState::Invite, kSession);
    want.senderLocalAddrs = "127.0.0.1:" + std::to_string(clientPort()) + ";";
    EXPECT_EQ(*invite, want);
    EXPECT_EQ(w->sidePage(), SidePanelMode::VoiceCall);
    EXPECT_EQ(w->sidePages->currentIndex(), 2);
    EXPECT_EQ(w->width(), 548);
    EXPECT_EQ(w->call().phase, CallPhase::Calling);
    ASSERT_TRUE(w->call().ringing && w->call().ringing->isActive());
    EXPECT_EQ(w->call().ringing->interval(), 3000);
    c.core->calls().ringTick(*w);
    EXPECT_TRUE(waitFor(
        [&] { return c.sounds->contains(QString::fromStdString(c.home.path()) + "/Sound/Call.wav"); }));

    // The relayed Accept from a callee on the server's computer: Answer to
    // the server's host at the stamped port (the peer socket here).
    relay(from("ann", AvState::Accept, kSession));
    const auto answer = step(peerUdp.next());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->state, 2);
    EXPECT_EQ(answer->senderId, "me");
    EXPECT_EQ(answer->targetId, "ann");
    EXPECT_EQ(answer->sessionId, kSession.toStdString());

    // Confirm from the peer, through translation (Direct 0): the media start.
    AvInviteRecord confirm = *answer;
    std::swap(confirm.senderId, confirm.targetId);
    std::swap(confirm.senderName, confirm.targetName);
    confirm.state = 5;
    peerUdp.send(confirm.encode(), clientPort());
    ASSERT_TRUE(waitFor([&] { return w->voiceActive(); }));
    EXPECT_EQ(audio->calls, QStringList{"start " + kSession});
    EXPECT_EQ(w->call().phase, CallPhase::Active);
    EXPECT_FALSE(w->call().ringing->isActive());
    EXPECT_EQ(lastLine(w), notice("Voice conversation has started..."));
    EXPECT_EQ(w->call().peerMediaPort, peerUdp.port());

    // Recorded speech goes to the recorded address; speech from there is played,
    // from anywhere else it is not.
    audio->sender(QByteArray("speech"));
    const auto out = peerUdp.next();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->data(), QByteArray("speech"));
    const common::AudioDatagram speech{kSession.toStdString(), common::Bytes(60, 7)};
    UdpEnd stranger;
    stranger.send(speech.encode(), clientPort());
    peerUdp.send(speech.encode(), clientPort());
    ASSERT_TRUE(waitFor([&] { return !audio->received.empty(); }));
    test::spin(100);
    EXPECT_EQ(audio->received.size(), 1u);

    // A Confirm straight to a local address (Direct 1) from another socket
    // replaces the translated path; a later Direct 0 does not take it back.
    UdpEnd lan;
    confirm.direct = 1;
    lan.send(confirm.encode(), clientPort());
    ASSERT_TRUE(waitFor([&] { return w->call().peerMediaPort == lan.port(); }));
    confirm.direct = 0;
    peerUdp.send(confirm.encode(), clientPort());
    test::spin(200);
    EXPECT_EQ(w->call().peerMediaPort, lan.port());
    EXPECT_EQ(w->call().peerDirect, 1);

    // The peer ends: notice, member list, devices closed.
    relay(from("ann", AvState::End, kSession));
    EXPECT_EQ(lastLine(w), notice("Voice conversation has ended."));
    EXPECT_EQ(w->sidePage(), SidePanelMode::MemberList);
    EXPECT_FALSE(w->voiceActive());
    EXPECT_EQ(audio->calls.last(), "stop");

    // Speech of the ended session is ignored; speech of a session no window
    // holds is answered with an End to the server (once per second).
    peerUdp.send(speech.encode(), clientPort());
    EXPECT_TRUE(serverUdp.silent());
    const common::AudioDatagram unknown{"{99999999-9999-9999-9999-999999999999}", common::Bytes(60, 1)};
    peerUdp.send(unknown.encode(), clientPort());
    peerUdp.send(unknown.encode(), clientPort());
    const auto end = step(serverUdp.next());
    ASSERT_TRUE(end);
    AvInviteRecord wantEnd;
    wantEnd.sessionId = unknown.sessionId;
    wantEnd.state = 3;
    EXPECT_EQ(*end, wantEnd);
    EXPECT_TRUE(serverUdp.silent());
}

TEST_F(CallTest, CalleeIsInvitedAcceptsAlongEveryPathAndStops) {
    signIn();
    QSignalSpy balloons(&c.core->events(), &ClientEvents::balloon);
    relay(invitation("bob"));

    // Invited: a window opens for the caller with the invitation page.
    ChatWindow* w = windowWith("bob");
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->sidePage(), SidePanelMode::Invitation);
    EXPECT_EQ(w->sidePages->currentIndex(), 1);
    EXPECT_EQ(w->askLabel->text(), "bob would like to have a voice conversation with you.");
    ASSERT_EQ(balloons.size(), 1);
    EXPECT_EQ(balloons[0][0].toString(), "Voice Invitation");
    EXPECT_EQ(balloons[0][1].toString(), "bob would like to have a voice conversation with you.");
    EXPECT_EQ(balloons[0][3].toInt(), 10);
    EXPECT_TRUE(w->isNotifying());
    EXPECT_EQ(w->sessionId(), kPeerSession);
    c.core->calls().ringTick(*w);
    EXPECT_TRUE(waitFor(
        [&] { return c.sounds->contains(QString::fromStdString(c.home.path()) + "/Sound/Receive.wav"); }));

    // An Answer before the user accepted means nothing.
    AvInviteRecord early = from("bob", AvState::Answer, kPeerSession);
    peerUdp.send(early.encode(), clientPort());
    EXPECT_TRUE(peerUdp.silent());

    // Accept: Opening to the caller's outside address, Accept through the
    // server, Accept (Direct 1) to each of the caller's own addresses.
    w->acceptButton->click();
    const auto accept = step(serverUdp.next());
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->state, 0);
    EXPECT_EQ(accept->direct, 0);
    EXPECT_EQ(accept->senderId, "me");
    EXPECT_EQ(accept->targetId, "bob");
    EXPECT_EQ(accept->senderLocalAddrs, "127.0.0.1:" + std::to_string(clientPort()) + ";");
    const auto opening = step(peerUdp.next());
    const auto direct = step(peerUdp.next());
    ASSERT_TRUE(opening && direct);
    EXPECT_EQ(opening->state, 4);
    EXPECT_EQ(opening->direct, 0);
    EXPECT_EQ(direct->state, 0);
    EXPECT_EQ(direct->direct, 1);
    EXPECT_EQ(w->sidePage(), SidePanelMode::Invitation);  // accepting changes nothing until the Answer

    // The caller answers the direct Accept: Confirm back to it, media start.
    AvInviteRecord answer = *direct;
    std::swap(answer.senderId, answer.targetId);
    std::swap(answer.senderName, answer.targetName);
    answer.state = 2;
    peerUdp.send(answer.encode(), clientPort());
    const auto confirm = step(peerUdp.next());
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->state, 5);
    EXPECT_EQ(confirm->direct, 1);
    EXPECT_TRUE(w->voiceActive());
    EXPECT_EQ(w->sidePage(), SidePanelMode::VoiceCall);
    EXPECT_FALSE(w->call().ringing->isActive());
    EXPECT_EQ(w->call().peerDirect, 1);

    // Stop: End to the server, notice, member list.
    w->stopButton->click();
    const auto end = step(serverUdp.next());
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, to("bob", AvState::End, kPeerSession));
    EXPECT_EQ(lastLine(w), notice("Voice conversation has ended."));
    EXPECT_EQ(w->sidePage(), SidePanelMode::MemberList);
    EXPECT_EQ(audio->calls, (QStringList{"start " + kPeerSession, "stop"}));
}

TEST_F(CallTest, DeclinesClosingWithdrawingAndRefusals) {
    signIn("10000000");
    // Closing the window while invited declines; the caller sees the notice.
    relay(invitation("bob", 1));
    ChatWindow* invited = windowWith("bob");
    ASSERT_TRUE(invited);
    EXPECT_EQ(invited->askLabel->text(), "bob would like to have a video conversation with you.");
    invited->close();
    const auto decline = step(serverUdp.next());
    ASSERT_TRUE(decline);
    EXPECT_EQ(*decline, to("bob", AvState::Decline, kPeerSession));

    // The caller's Stop before an answer withdraws the invitation on the other side.
    relay(invitation("carl"));
    ChatWindow* carl = windowWith("carl");
    ASSERT_TRUE(carl);
    relay(from("carl", AvState::End, kPeerSession));
    EXPECT_EQ(lastLine(carl), notice("Voice conversation has ended."));
    EXPECT_EQ(carl->sidePage(), SidePanelMode::MemberList);
    EXPECT_FALSE(carl->call().ringing->isActive());

    // A video call without right 3: the warning box, nothing sent.
    ChatWindow* ann = open("ann");
    windows->startCamera(*ann);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].first, MessageKind::Warning);
    EXPECT_EQ(prompter.boxes[0].second, "You are not allowed to do this action.");
    EXPECT_TRUE(serverUdp.silent());

    // A voice call declined by the callee.
    windows->startTalking(*ann);
    ASSERT_TRUE(step(serverUdp.next()));
    relay(from("ann", AvState::Decline, kSession));
    EXPECT_EQ(lastLine(ann), notice("ann has declined the invitation from you."));
    EXPECT_EQ(ann->sidePage(), SidePanelMode::MemberList);
    EXPECT_EQ(ann->call().phase, CallPhase::Idle);

    // While one window talks, another cannot call: its page switches, the
    // notice shows, nothing is sent.
    windows->startTalking(*ann);
    ASSERT_TRUE(step(serverUdp.next()));
    AvInviteRecord confirm = from("ann", AvState::Confirm, kSession);
    peerUdp.send(confirm.encode(), clientPort());
    ASSERT_TRUE(waitFor([&] { return ann->voiceActive(); }));
    ChatWindow* carl2 = windowWith("carl");
    windows->startTalking(*carl2);
    EXPECT_EQ(carl2->sidePage(), SidePanelMode::VoiceCall);
    EXPECT_EQ(lastLine(carl2),
              notice("In order to start voice/video conversation,you must first close another conversation "
                     "window using voice or video. "));
    EXPECT_TRUE(serverUdp.silent());

    // A step for another sign-in name (letter case) gets no answer; an
    // Accept for a session no window holds is answered with an End.
    AvInviteRecord other = from("ann", AvState::Accept, kSession);
    other.targetId = "ME";
    peerUdp.send(other.encode(), clientPort());
    EXPECT_TRUE(peerUdp.silent());
    EXPECT_TRUE(serverUdp.silent());
    AvInviteRecord stale = from("ann", AvState::Accept, "{00000000-0000-0000-0000-000000000000}");
    peerUdp.send(stale.encode(), clientPort());
    const auto end = step(serverUdp.next());
    ASSERT_TRUE(end);
    EXPECT_EQ(end->state, 3);
    EXPECT_EQ(end->senderId, "me");
    EXPECT_EQ(end->targetId, "ann");

    // Closing the talking window ends the call.
    ann->close();
    const auto hangUp = step(serverUdp.next());
    ASSERT_TRUE(hangUp);
    EXPECT_EQ(hangUp->state, 3);
    EXPECT_EQ(audio->calls.last(), "stop");
}

// An outgoing call rings for a minute at most, and none is placed while
// signed out (there is no server to find the peer through).
TEST_F(CallTest, AnUnansweredCallEndsAfterAMinuteAndNoneStartsSignedOut) {
    signIn();
    ChatWindow* w = open("ann");
    windows->startTalking(*w);
    const auto invite = step(serverUdp.next());
    ASSERT_TRUE(invite);
    for (int i = 1; i < Calls::kMaxRingTicks; ++i) c.core->calls().ringTick(*w);
    EXPECT_EQ(w->call().phase, CallPhase::Calling);
    EXPECT_TRUE(serverUdp.silent(50));
    c.core->calls().ringTick(*w);  // the minute is up
    const auto end = step(serverUdp.next());
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, to("ann", AvState::End, kSession));
    EXPECT_EQ(w->call().phase, CallPhase::Idle);
    EXPECT_FALSE(w->call().ringing && w->call().ringing->isActive());
    EXPECT_EQ(w->shownSidePage(), SidePanelMode::MemberList);
    EXPECT_EQ(lastLine(w), notice(c.core->text(keys::kNoanswer)));

    c.core->session().stopConnection();
    ASSERT_FALSE(c.core->state().signedIn);
    windows->startTalking(*w);
    EXPECT_TRUE(serverUdp.silent());
    EXPECT_EQ(w->call().phase, CallPhase::Idle);
    EXPECT_EQ(lastLine(w), notice(c.core->text(keys::kCallnotlog)));
}

TEST_F(CallTest, CallPagesReadAndSetTheChosenMixerLines) {
    signIn();
    c.core->settings().write({}, "DSTMIC", "1");
    c.core->settings().write({}, "CNTMIC", "0");
    c.core->settings().write({}, "DSTSPK", "0");
    c.core->settings().write({}, "CNTSPK", "-1");
    audio->volumes[{1, 0}] = 30000;
    audio->volumes[{0, -1}] = 50000;
    ChatWindow* w = open("ann");
    windows->startTalking(*w);
    ASSERT_TRUE(step(serverUdp.next()));  // the invitation
    EXPECT_EQ(w->micSlider->value(), 30000);
    EXPECT_EQ(w->speakerSlider->value(), 50000);
    EXPECT_TRUE(audio->calls.isEmpty());  // reading moves no mixer line
    w->micSlider->setValue(1000);
    w->speakerSlider->setValue(2000);
    EXPECT_EQ(audio->calls, (QStringList{"setVolume 1 0 1000", "setVolume 0 -1 2000"}));

    // With no device ever chosen and no wizard, the call goes ahead and
    // leaves the sliders alone.
    c.core->settings().write({}, "DSTSPK", "");
    int wizardRuns = 0;
    c.core->calls().runWizard = [&] { return ++wizardRuns, false; };
    ChatWindow* bob = open("bob");
    windows->startTalking(*bob);
    EXPECT_EQ(wizardRuns, 1);
    EXPECT_EQ(bob->sidePage(), SidePanelMode::VoiceCall);  // the mode is kept
    EXPECT_EQ(bob->sidePages->currentIndex(), 0);          // but the page did not switch
    EXPECT_EQ(bob->call().phase, CallPhase::Idle);
    EXPECT_TRUE(serverUdp.silent());
    bob->close();  // no call to end: nothing is sent
    EXPECT_TRUE(serverUdp.silent());

    // The callee of a first call picks its devices when it accepts; a
    // cancelled wizard leaves the invitation unanswered.
    relay(invitation("carl"));
    ChatWindow* carl = windowWith("carl");
    ASSERT_TRUE(carl);
    carl->acceptButton->click();
    EXPECT_EQ(wizardRuns, 2);
    EXPECT_TRUE(serverUdp.silent());
    EXPECT_EQ(carl->sidePage(), SidePanelMode::Invitation);
    c.core->calls().runWizard = [&] { return ++wizardRuns, true; };
    carl->acceptButton->click();
    EXPECT_EQ(wizardRuns, 3);
    const auto accept = step(serverUdp.next());
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->state, 0);
}

}  // namespace
}  // namespace kiv::client
