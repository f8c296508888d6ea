/*
 * Runs the audio and video calls of the conversation windows: it places, accepts, declines and
 * ends calls, finds a media path to the peer and starts and stops the devices. Call steps are
 * AvInvite records. Invite, Decline, End and relayed Accept arrive through the record router;
 * Accept, Answer and Confirm also arrive as UDP datagrams together with the media. The caller
 * sends Invite. The callee sends Opening, then Accept both through the server and straight to the
 * caller's local addresses. The caller replies Answer and the callee replies Confirm, and each
 * side starts its media when it gets the last step. Only one window at a time holds the devices
 * (m_mediaWindow), and the camera thread reads its target through a mutex.
 */
#include "client/core/Calls.h"

#include <QDateTime>
#include <QDebug>
#include <QHostAddress>

#include "client/core/CallAudio.h"
#include "client/core/CallDevices.h"
#include "client/core/CallVideo.h"
#include "client/core/ClientEvents.h"
#include "client/core/Connection.h"
#include "client/core/Conversations.h"
#include "client/core/RecordRouter.h"
#include "client/core/ServerProbe.h"
#include "client/core/SessionState.h"
#include "client/core/SoundPlayer.h"
#include "client/core/UdpChannel.h"
#include "client/core/WindowHandles.h"
#include "client/core/WindowRegistry.h"
#include "common/Guid.h"
#include "common/MutexLock.h"
#include "common/TextKeys.h"

namespace kiv::client {

namespace {

// q and s convert between the records' std::string fields and QString.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string s(const QString& text) {
    return text.toStdString();
}

// Copies an encoded record into a QByteArray for the UDP channel.
QByteArray bytes(const common::Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

// The records carry the state as a plain 32-bit number.
constexpr std::int32_t state(common::AvState st) {
    return static_cast<std::int32_t>(st);
}

}  // namespace

// Takes every incoming AvInvite record and every media datagram of the UDP channel; both callbacks
// hold this object.
Calls::Calls(Services services, QObject* parent) : QObject(parent), m_s(services) {
    m_s.router.setReceiver(common::Command::AvInvite,
                           [this](const common::RawRecord& record) { receiveRecord(record); });
    m_s.udp.setMediaReceiver([this](const common::Datagram& d, const QString& host, quint16 port) {
        receiveDatagram(d, host, port);
    });
}

QString Calls::text(common::TextKey key) const {
    return QString::fromStdString(m_s.texts.text(key));
}

void Calls::notice(ConversationHandle& w, const QString& message) const {
    w.appendLine(" /p60 " + message + "\r\n", m_s.conversations.plainFormat(kBlue));
}

QString Calls::serverHost() const {
    return m_s.connection.endpoint().host;
}

quint16 Calls::serverUdpPort() const {
    return static_cast<quint16>(m_s.session.serverUdpPort);
}

// An empty host means no address is known, and nothing is sent. A failed send is only logged.
void Calls::send(const common::AvInviteRecord& r, const QString& host, quint16 port) const {
    if (host.isEmpty()) return;
    if (!m_s.udp.send(host, port, bytes(r.encode(m_s.codePage))))
        qWarning().noquote() << "A call step could not be sent to" << host << port;
}

// Turns a received record into a reply: its sender becomes the target and this user becomes the
// sender. The session, state, media kind, direct flag and address fields stay as received, so the
// reply still holds the peer's senderIp, senderPort and local addresses.
common::AvInviteRecord Calls::answerOf(common::AvInviteRecord r) const {
    r.targetId = std::move(r.senderId);
    r.targetName = std::move(r.senderName);
    r.senderId = s(m_s.session.ownId);
    r.senderName = s(m_s.session.ownName);
    return r;
}

// Builds a fresh step of this window's session towards its peer. The address fields and the direct
// flag keep their defaults.
common::AvInviteRecord Calls::control(const ConversationHandle& w, common::AvState st,
                                      quint8 mediaKind) const {
    common::AvInviteRecord r;
    r.sessionId = s(w.call().sessionId);
    r.senderId = s(m_s.session.ownId);
    r.senderName = s(m_s.session.ownName);
    r.targetId = s(w.info().peerId);
    r.targetName = s(w.info().peerName);
    r.mediaKind = mediaKind;
    r.state = state(st);
    return r;
}

// ---- Placing, accepting, declining, ending ----

Calls::Placed Calls::place(ConversationHandle& w, Media media) {
    const bool video = media == Media::Video;
    // Signed out there is no server to find the peer through.
    if (!m_s.session.signedIn) {
        notice(w, text(keys::kCallnotlog));
        return Placed::SignedOut;
    }
    // A missing right returns without a notice.
    if (!m_s.session.hasRight(video ? common::Right::Video : common::Right::Voice)) return Placed::NoRight;
    // Switching may run the set-up wizard; a cancelled wizard places no call.
    if (!switchPanel(w, video ? SidePanelMode::VideoCall : SidePanelMode::VoiceCall))
        return Placed::PanelRefused;
    // Only one call's media may run in the whole client.
    if (m_s.windows.anyMediaInUse()) {
        notice(w, text(keys::kCloseav));
        return Placed::Busy;
    }
    CallSlot& c = w.call();
    // A session id generator, when one is set, replaces the random GUID text.
    c.sessionId = newSessionId ? newSessionId() : q(common::newGuidText());
    c.phase = CallPhase::Calling;
    c.role = CallRole::Caller;
    c.mediaKind = static_cast<quint8>(media);
    c.accepted = false;
    c.pendingInvite.reset();

    // The Invite lists this client's local addresses with the UDP port, so the callee can also try
    // a direct path.
    common::AvInviteRecord r = control(w, common::AvState::Invite, c.mediaKind);
    r.senderLocalAddrs = common::buildSenderLocalAddrs(
        [&] {
            std::vector<std::string> list;
            for (const QString& a : m_s.localAddresses) list.push_back(s(a));
            return list;
        }(),
        m_s.udp.localPort());
    // The server's address comes from the probe's pick and is sent to the session's server UDP
    // port.
    send(r, m_s.probe.pickServerAddress(serverHost()), serverUdpPort());
    // The caller rings until a step starts the media or ringTick gives up.
    startRinging(w);
    return Placed::Ringing;
}

void Calls::accept(ConversationHandle& w) {
    if (m_s.windows.anyMediaInUse()) {
        notice(w, text(keys::kCloseav));
        return;
    }
    CallSlot& c = w.call();
    // Only a window that shows an invitation and still holds it can accept.
    if (!c.pendingInvite || c.phase != CallPhase::Invited) return;
    // A first call on this computer picks its devices before it is
    // accepted; a wizard that is cancelled leaves the invitation as it is.
    if (!devicesChosen(c.mediaKind != 0 ? SidePanelMode::VideoCall : SidePanelMode::VoiceCall)) return;
    // Copied because the reply's senderLocalAddrs is replaced below by this client's own list.
    const std::string callerAddresses = c.pendingInvite->senderLocalAddrs;
    common::AvInviteRecord r = answerOf(*c.pendingInvite);
    std::vector<std::string> own;
    for (const QString& a : m_s.localAddresses) own.push_back(s(a));
    r.senderLocalAddrs = common::buildSenderLocalAddrs(own, m_s.udp.localPort());
    // With this set, receiveStep takes the caller's Answer for this window.
    c.accepted = true;

    // Opening only makes traffic flow from here towards the caller's outside
    // address, so that the caller's Answer can come back through our own
    // address translation.
    r.direct = 0;
    r.state = state(common::AvState::Opening);
    // answerOf kept the caller's outside senderIp and senderPort. An empty IP parses "" and fails,
    // so no Opening goes out.
    if (const auto port = common::parsePortText(r.senderIp.empty() ? "" : r.senderPort))
        send(r, q(r.senderIp), *port);
    // The same reply goes as Accept through the server with direct 0, and then with direct 1 to
    // each local address of the caller.
    r.state = state(common::AvState::Accept);
    send(r, m_s.probe.pickServerAddress(serverHost()), serverUdpPort());
    r.direct = 1;
    for (const common::AddressPort& to : common::parseSenderLocalAddrs(callerAddresses))
        send(r, q(to.address), to.port);
}

void Calls::decline(ConversationHandle& w) {
    // Built before anything else changes the window; media kind 0 is sent for both kinds.
    const common::AvInviteRecord r = control(w, common::AvState::Decline, 0);
    switchPanel(w, SidePanelMode::MemberList);
    send(r, serverHost(), serverUdpPort());
    // Sent to the server host itself, not the probe's pick; stopMedia closes devices only when
    // this window holds them.
    stopMedia(w);
}

void Calls::hangUp(ConversationHandle& w, Media media) {
    hangUp(w, media, true);
}

// sayEnded is false when ringTick hangs up, which then shows its own no-answer notice.
void Calls::hangUp(ConversationHandle& w, Media media, bool sayEnded) {
    const common::AvInviteRecord r = control(w, common::AvState::End, static_cast<quint8>(media));
    switchPanel(w, SidePanelMode::MemberList);
    send(r, serverHost(), serverUdpPort());
    stopMedia(w);
    if (sayEnded) notice(w, text(media == Media::Video ? keys::kCamend : keys::kVoipend));
}

void Calls::windowClosing(ConversationHandle& w) {
    // The page the user sees decides: a call page whose switch a cancelled
    // set-up wizard refused has no call to end.
    const std::optional<SidePanelMode> page = w.shownSidePage();
    // A window without a shown call or invitation page sends nothing.
    if (page == SidePanelMode::Invitation)
        decline(w);
    else if (page == SidePanelMode::VoiceCall)
        hangUp(w, Media::Voice);
    else if (page == SidePanelMode::VideoCall)
        hangUp(w, Media::Video);
}

void Calls::windowGone(ConversationHandle& w) {
    CallSlot& c = w.call();
    // The session is remembered so that media still arriving for it can be answered with an End
    // that names the peer.
    if (!c.sessionId.isEmpty()) {
        // Media of this session that still arrive are answered with an End
        // addressed to the peer, which the server can then forward.
        m_endedSessions.remember(c.sessionId, w.info().peerId, w.info().peerName);
    }
    if (c.ringing) c.ringing->stop();
    // Sends no End and leaves the video view alone, unlike stopMedia.
    if (m_mediaWindow == &w) {
        m_s.audio.stop();
        m_s.video.stop();
        m_mediaWindow = nullptr;
        setVideoTarget(std::nullopt);
    }
    c.voiceActive = c.videoActive = false;
    c.phase = CallPhase::Idle;
}

// ---- The side panel ----

bool Calls::devicesChosen(SidePanelMode mode) {
    // True when a choice is stored or no wizard hook is set; otherwise the wizard's own result
    // decides.
    return m_s.devices.chosenOnce(mode == SidePanelMode::VideoCall) || !runWizard || runWizard();
}

bool Calls::switchPanel(ConversationHandle& w, SidePanelMode mode) {
    return switchPanel(w, mode, true);
}

bool Calls::switchPanel(ConversationHandle& w, SidePanelMode mode, bool mayRunWizard) {
    // Showing an invitation also starts the ringing.
    if (mode == SidePanelMode::Invitation) {
        w.showSidePage(mode);
        startRinging(w);
        return true;
    }
    if (!isCallPage(mode)) {
        w.showSidePage(mode);
        return true;
    }
    // The mode is set before the wizard runs, but the page is shown only after it succeeds. A
    // refused switch therefore leaves the old page visible, and windowClosing relies on that.
    w.setSidePageMode(mode);
    if (mayRunWizard && !devicesChosen(mode)) return false;
    // The choice and the volumes are read before the page appears, so its sliders start at the
    // mixer's values.
    m_s.devices.readChoice(w.call(), mode == SidePanelMode::VideoCall);
    const CallDevices::Volumes volumes = m_s.devices.volumes(w.call());
    w.setCallVolumes(volumes.microphone, volumes.speaker);
    w.showSidePage(mode);
    return true;
}

void Calls::setMicrophoneVolume(ConversationHandle& w, int value) {
    m_s.devices.setMicrophoneVolume(w.call(), value);
}

void Calls::setSpeakerVolume(ConversationHandle& w, int value) {
    m_s.devices.setSpeakerVolume(w.call(), value);
}

// ---- Ringing ----

void Calls::startRinging(ConversationHandle& w) {
    CallSlot& c = w.call();
    // One timer per window, made on first use and reused; each start resets the tick count. The
    // lambda holds the window by reference, and the timer lives in that window's slot.
    if (!c.ringing) {
        c.ringing = std::make_unique<QTimer>();
        c.ringing->setInterval(kRingIntervalMs);
        QObject::connect(c.ringing.get(), &QTimer::timeout, this, [this, &w] { ringTick(w); });
    }
    c.ringTicks = 0;
    c.ringing->start();
}

void Calls::stopRinging(ConversationHandle& w) {
    if (w.call().ringing) w.call().ringing->stop();
}

void Calls::ringTick(ConversationHandle& w) {
    CallSlot& c = w.call();
    // Only a caller still waiting counts ticks, so an invitation on the callee's side keeps
    // ringing until something stops it.
    if (c.role == CallRole::Caller && c.phase == CallPhase::Calling && ++c.ringTicks >= kMaxRingTicks) {
        // Nobody answered: the peer stops ringing too.
        hangUp(w, static_cast<Media>(c.mediaKind), false);
        notice(w, text(keys::kNoanswer));
        return;
    }
    // The invitation page plays the receive sound; the caller hears the calling sound.
    m_s.sounds.play(w.sidePage() == SidePanelMode::Invitation ? "Sound/Receive.wav" : "Sound/Call.wav");
}

// ---- Media ----

void Calls::recordPeer(ConversationHandle& w, const QString& host, quint16 port, quint8 direct) {
    CallSlot& c = w.call();
    // Before media run, each recorded step replaces the address. Once media run, only a direct
    // step may replace a translated one. For example, direct 0 is recorded, a later direct 1
    // replaces it, and any further direct 0 is ignored.
    if (!c.voiceActive && !c.videoActive) {
        c.peerMediaIp = host;
        c.peerMediaPort = port;
        c.peerDirect = direct;
    } else if (c.peerDirect == 0 && direct != 0) {
        // A path straight to a local address wins over one through
        // address translation, never the other way round.
        c.peerMediaIp = host;
        c.peerMediaPort = port;
        c.peerDirect = direct;
        // The camera thread gets the new address only when this window's video runs.
        if (m_mediaWindow == &w && c.videoActive)
            setVideoTarget(CallVideo::Target{c.sessionId, c.peerMediaIp, c.peerMediaPort});
    }
}

void Calls::setVideoTarget(std::optional<CallVideo::Target> target) {
    // The camera thread reads the target while the GUI thread replaces it.
    common::MutexLock lock(m_videoTargetLock);
    m_videoTarget = std::move(target);
}

std::optional<CallVideo::Target> Calls::videoTarget() const {
    common::MutexLock lock(m_videoTargetLock);
    return m_videoTarget;
}

void Calls::startMedia(ConversationHandle& w, quint8 mediaKind) {
    // A kind that already runs is not restarted, so a repeated Answer or Confirm changes nothing.
    if (mediaKind != 0) {
        if (!w.call().videoActive) startVideoCall(w);
    } else if (!w.call().voiceActive) {
        startVoice(w);
    }
}

void Calls::startVoice(ConversationHandle& w) {
    stopRinging(w);
    // When another window holds the devices, the ringing stops but this window's phase stays as it
    // was.
    if (m_s.windows.anyMediaInUse()) return;
    CallSlot& c = w.call();
    c.voiceActive = true;
    c.phase = CallPhase::Active;
    // Set before the audio starts, so sendAudio finds the window for the first datagram.
    m_mediaWindow = &w;
    // The media start while a datagram is handled: no wizard here (the
    // caller ran it when placing the call, the callee when accepting).
    switchPanel(w, SidePanelMode::VoiceCall, false);
    const CallAudio::Opened opened =
        m_s.audio.start(c.sessionId, [this](const QByteArray& datagram) { sendAudio(datagram); });
    // Failed devices are only reported; the call stays active with what opened.
    if (!opened.capture) notice(w, text(keys::kFailinitMic));
    if (!opened.playback) notice(w, text(keys::kFailinitSpk));
    notice(w, text(keys::kVoipstart));
}

void Calls::startVideoCall(ConversationHandle& w) {
    stopRinging(w);
    if (m_s.windows.anyMediaInUse()) return;
    // A codec that fails leaves no media window and the phase unchanged.
    if (!m_s.video.prepare()) {
        notice(w, text(keys::kFailinitCam));
        return;
    }
    CallSlot& c = w.call();
    m_mediaWindow = &w;
    // The camera is the one chosen now; the callee has not shown its video
    // page yet, and would otherwise start no camera at all.
    m_s.devices.readChoice(w.call(), true);
    // A video call also carries the sound.
    const CallAudio::Opened opened =
        m_s.audio.start(c.sessionId, [this](const QByteArray& datagram) { sendAudio(datagram); });
    if (!opened.capture) notice(w, text(keys::kFailinitMic));
    if (!opened.playback) notice(w, text(keys::kFailinitSpk));
    // The camera's thread reads where its pictures go through one snapshot
    // per picture, which the path finding may replace meanwhile.
    setVideoTarget(CallVideo::Target{c.sessionId, c.peerMediaIp, c.peerMediaPort});
    CallVideo::Screens screens;
    // These callbacks hold the window by reference; stop() ends the camera's thread before the
    // window's state is reset.
    screens.preview = [&w](const media::VideoFrame& frame) { w.showPreview(frame); };
    screens.picture = [&w](const media::VideoFrame& frame) { w.showPicture(frame); };
    screens.pictureSize = [&w](int width, int height) { w.setPictureSize(width, height); };
    // A camera that does not start is not reported: the peer's pictures
    // and the sound still run.
    m_s.video.start(
        c.cameraDriver, [this] { return videoTarget(); },
        [this](const QByteArray& datagram, const QString& host, quint16 port) {
            // Runs on the camera's thread; a host that is not numeric IPv4 drops the datagram.
            bool ok = false;
            const quint32 ipv4 = QHostAddress(host).toIPv4Address(&ok);
            if (ok)
                m_s.udp.sendFromAnyThread(ipv4, port, datagram.constData(),
                                          static_cast<int>(datagram.size()));
        },
        std::move(screens));
    // videoActive is set only after the call page is switched, and recordPeer waits for it before
    // it moves the camera target.
    w.setVideoShown(true);
    switchPanel(w, SidePanelMode::VideoCall, false);
    c.videoActive = true;
    c.phase = CallPhase::Active;
    notice(w, text(keys::kCamStart));
}

void Calls::stopMedia(ConversationHandle& w) {
    stopRinging(w);
    CallSlot& c = w.call();
    // Only the window whose media run closes the devices: a decline or end
    // in another window must not cut a call that runs elsewhere.
    if (m_mediaWindow == &w) {
        m_s.audio.stop();
        m_s.video.stop();
        m_mediaWindow = nullptr;
        setVideoTarget(std::nullopt);
    }
    if (c.videoActive) w.setVideoShown(false);
    c.voiceActive = false;
    c.videoActive = false;
    c.phase = CallPhase::Idle;
    // Cleared so that a late Answer is not taken as the callee still waiting.
    c.accepted = false;
}

void Calls::sendAudio(const QByteArray& datagram) {
    // Captured sound is dropped until a window holds the media and the peer's address is known.
    if (!m_mediaWindow) return;
    const CallSlot& c = m_mediaWindow->call();
    if (c.peerMediaIp.isEmpty() || c.peerMediaPort == 0) return;
    m_s.udp.send(c.peerMediaIp, c.peerMediaPort, datagram);
}

// ---- What arrives ----

void Calls::receiveRecord(const common::RawRecord& record) {
    const auto r = common::decodeAvInviteRecord(record.bytes, m_s.codePage);
    // Records that do not decode are ignored.
    if (!r) return;
    switch (static_cast<common::AvState>(r->state)) {
        case common::AvState::Invite:
            receiveInvite(*r);
            break;
        case common::AvState::Accept:
            receiveRelayedAccept(*r);
            break;
        case common::AvState::Decline: {
            ConversationHandle* w = m_s.windows.findConversationBySession(q(r->sessionId));
            // A Decline counts only for a caller still waiting.
            if (!w || w->call().role != CallRole::Caller || w->call().phase != CallPhase::Calling) return;
            notice(*w, q(r->senderName) + text(keys::kDecline));
            switchPanel(*w, SidePanelMode::MemberList);
            stopMedia(*w);
            break;
        }
        case common::AvState::End: {
            ConversationHandle* w = m_s.windows.findConversationBySession(q(r->sessionId));
            // An End stops any window that is not idle.
            if (!w || w->call().phase == CallPhase::Idle) return;
            notice(*w, text(r->mediaKind != 0 ? keys::kCamend : keys::kVoipend));
            switchPanel(*w, SidePanelMode::MemberList);
            stopMedia(*w);
            break;
        }
        default:
            break;
    }
}

void Calls::receiveInvite(const common::AvInviteRecord& r) {
    const QString senderId = q(r.senderId), senderName = q(r.senderName);
    // An invitation needs a sender and a session to be answered.
    if (senderId.isEmpty() || r.sessionId.empty()) return;
    ConversationHandle* w = m_s.windows.findConversationByPeer(senderId);
    if (!w) {
        ConversationInfo info;
        info.peerId = senderId;
        info.peerName = senderName;
        info.members = QStringList{senderId};
        // A sender without a window gets a new one; the window limit can refuse it.
        w = m_s.conversations.openWindow(info, true);
        if (!w) {
            qWarning().noquote() << "An invitation from" << senderId << "found no window (too many open)";
            return;
        }
    }
    CallSlot& c = w->call();
    // Only a running call is reported as ended; a pending call or invitation is simply replaced.
    if (c.phase == CallPhase::Active) {
        // The peer starts afresh while our side still runs the old call:
        // that call is over.
        notice(*w, text(c.videoActive ? keys::kCamend : keys::kVoipend));
        stopMedia(*w);
    }
    c.sessionId = q(r.sessionId);
    c.pendingInvite = r;
    c.phase = CallPhase::Invited;
    c.role = CallRole::Callee;
    c.mediaKind = r.mediaKind;
    c.accepted = false;
    const bool video = r.mediaKind != 0;
    const QString ask = senderName + text(video ? keys::kInviteVideo : keys::kInviteAudio);
    w->showInvitation(ask);
    emit m_s.events.balloon(text(video ? keys::kVinvite : keys::kAinvite), ask, BalloonIcon::Information, 10);
    // The invitation page restarts the ringing.
    switchPanel(*w, SidePanelMode::Invitation);
    w->messageArrived();
}

void Calls::receiveRelayedAccept(common::AvInviteRecord r) {
    // This Accept came through the server. Its reply names the callee as target, and the callee's
    // senderIp and senderPort are kept.
    r = answerOf(std::move(r));
    ConversationHandle* w = m_s.windows.findConversationBySession(q(r.sessionId));
    // The session is not known here, so the server is told it has ended.
    if (!w) {
        r.state = state(common::AvState::End);
        send(r, serverHost(), serverUdpPort());
        return;
    }
    const CallSlot& c = w->call();
    // Only the caller of a call that has not ended answers.
    if (c.role != CallRole::Caller || c.phase == CallPhase::Idle) return;
    const auto port = common::parsePortText(r.senderPort);
    if (!port) return;
    r.state = state(common::AvState::Answer);
    // A callee on the server's own computer is seen as 127.0.0.1, which
    // means nothing here: it is reached at the server's host instead.
    send(r, r.senderIp == "127.0.0.1" ? serverHost() : q(r.senderIp), *port);
}

void Calls::receiveDatagram(const common::Datagram& d, const QString& fromHost, quint16 fromPort) {
    if (const auto* a = std::get_if<common::AvInviteRecord>(&d))
        receiveStep(*a, fromHost, fromPort);
    else if (const auto* audio = std::get_if<common::AudioDatagram>(&d))
        receiveAudio(*audio, fromHost, fromPort);
    else if (const auto* video = std::get_if<common::VideoDatagram>(&d))
        receiveVideo(*video, fromHost, fromPort);
}

// Handles the path-finding steps that arrive straight by UDP, so fromHost and fromPort are the
// address the peer is really seen at.
void Calls::receiveStep(const common::AvInviteRecord& r, const QString& fromHost, quint16 fromPort) {
    // Steps for another user and steps other than Accept, Answer or Confirm are ignored, Opening
    // among them.
    if (q(r.targetId) != m_s.session.ownId) return;
    const auto st = static_cast<common::AvState>(r.state);
    if (st != common::AvState::Accept && st != common::AvState::Answer && st != common::AvState::Confirm)
        return;
    common::AvInviteRecord a = answerOf(r);
    ConversationHandle* w = m_s.windows.findConversationBySession(q(r.sessionId));
    if (!w) {
        a.state = state(common::AvState::End);
        send(a, serverHost(), serverUdpPort());
        return;
    }
    const CallSlot& c = w->call();
    const bool callerWaiting = c.role == CallRole::Caller && c.phase != CallPhase::Idle;
    // A callee waits for an Answer only after accepting, or while its media already run.
    const bool calleeWaiting = c.role == CallRole::Callee && ((c.phase == CallPhase::Invited && c.accepted) ||
                                                              c.phase == CallPhase::Active);
    switch (st) {
        case common::AvState::Accept: {
            if (!callerWaiting) return;
            a.state = state(common::AvState::Answer);
            // A direct Accept came from a local address and is answered there. A translated one is
            // answered at the outside address it carries.
            if (r.direct != 0) {
                send(a, fromHost, fromPort);
            } else if (const auto port = common::parsePortText(r.senderPort)) {
                send(a, q(r.senderIp), *port);
            }
            break;
        }
        case common::AvState::Answer:
            if (!calleeWaiting) return;
            a.state = state(common::AvState::Confirm);
            // The callee confirms to the same address and then starts media. The caller does the
            // same when the Confirm comes.
            send(a, fromHost, fromPort);
            recordPeer(*w, fromHost, fromPort, r.direct);
            startMedia(*w, r.mediaKind);
            break;
        case common::AvState::Confirm:
            if (!callerWaiting) return;
            recordPeer(*w, fromHost, fromPort, r.direct);
            startMedia(*w, r.mediaKind);
            break;
        default:
            break;
    }
}

void Calls::endUnknownMedia(const std::string& sessionId) {
    const QString id = q(sessionId);
    // Replies are rate limited (see EndReplies).
    if (!m_endReplies.allow(id, QDateTime::currentMSecsSinceEpoch())) return;
    common::AvInviteRecord r;
    r.sessionId = sessionId;
    r.state = state(common::AvState::End);
    // A session this client still remembers gets an End that names its peer; otherwise only the
    // session and state are set.
    if (const auto* peer = m_endedSessions.find(id)) {
        r.senderId = s(m_s.session.ownId);
        r.senderName = s(m_s.session.ownName);
        r.targetId = s(peer->peerId);
        r.targetName = s(peer->peerName);
    }
    send(r, serverHost(), serverUdpPort());
}

bool Calls::acceptsMedia(const ConversationHandle& w, const QString& fromHost, quint16 fromPort) const {
    const CallSlot& c = w.call();
    // Media for a window that runs no media are dropped.
    if (!c.voiceActive && !c.videoActive) return false;
    // Media count only from the address the path finding recorded.
    return fromHost == c.peerMediaIp && fromPort == c.peerMediaPort;
}

void Calls::receiveAudio(const common::AudioDatagram& d, const QString& fromHost, quint16 fromPort) {
    // A session no window knows gets an End; a known session's media from the wrong source or
    // window are dropped silently.
    ConversationHandle* w = m_s.windows.findConversationBySession(q(d.sessionId));
    if (!w) {
        endUnknownMedia(d.sessionId);
        return;
    }
    if (w != m_mediaWindow || !acceptsMedia(*w, fromHost, fromPort)) return;
    m_s.audio.received(d);
}

void Calls::receiveVideo(const common::VideoDatagram& d, const QString& fromHost, quint16 fromPort) {
    ConversationHandle* w = m_s.windows.findConversationBySession(q(d.sessionId));
    if (!w) {
        endUnknownMedia(d.sessionId);
        return;
    }
    if (w != m_mediaWindow || !acceptsMedia(*w, fromHost, fromPort)) return;
    m_s.video.received(d);
}

// ---- Bounded memories ----

void Calls::EndedSessions::remember(const QString& sessionId, const QString& peerId,
                                    const QString& peerName) {
    // Keeps the newest kCapacity sessions, dropping the oldest first.
    m_list.push_back({sessionId, peerId, peerName});
    if (m_list.size() > kCapacity) m_list.erase(m_list.begin());
}

const Calls::EndedSession* Calls::EndedSessions::find(const QString& sessionId) const {
    // Searches newest first, so the latest entry of a session found twice wins.
    for (auto it = m_list.rbegin(); it != m_list.rend(); ++it)
        if (it->sessionId == sessionId) return &*it;
    return nullptr;
}

bool Calls::EndReplies::allow(const QString& sessionId, qint64 nowMs) {
    // At most one End per session and second, and at most kPerSecond in
    // all: a stream of media for unknown sessions cannot make this client
    // flood the server.
    while (!m_recent.empty() && nowMs - m_recent.front().second >= 1000) m_recent.pop_front();
    if (m_recent.size() >= kPerSecond) return false;
    for (const auto& [id, at] : m_recent)
        if (id == sessionId) return false;
    m_recent.emplace_back(sessionId, nowMs);
    return true;
}

}  // namespace kiv::client
