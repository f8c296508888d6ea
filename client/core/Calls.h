#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/core/CallSlot.h"
#include "client/core/CallVideo.h"
#include "client/core/SidePanelMode.h"
#include "common/CodePage.h"
#include "common/Datagrams.h"
#include "common/Mutex.h"
#include "common/RecordReader.h"
#include "common/TextKeys.h"
#include "common/Translations.h"

namespace kiv::client {

class CallAudio;
class CallDevices;
class ClientEvents;
class Connection;
class ConversationHandle;
class Conversations;
class RecordRouter;
class ServerProbe;
class SoundEffects;
class UdpChannel;
class WindowRegistry;
struct SessionState;

// Voice and video calls between two clients, each inside a one-to-one
// conversation window. The server only relays the control steps
// ("avinvite": Invite, Accept, Decline, End); the two clients find a UDP
// path to each other (Opening, Accept to the local addresses, Answer,
// Confirm) and then send their media straight to each other.
//
// A call's state lives in its window's CallSlot. At most one window in the
// client runs media at a time. Everything runs on the GUI thread: the
// buttons, the ringing, the "avinvite" records the router hands over and
// every datagram of the UDP socket.
class Calls : public QObject {
    Q_OBJECT
  public:
    enum class Media : quint8 { Voice = 0, Video = 1 };
    enum class Placed { Ringing, NoRight, PanelRefused, Busy, SignedOut };

    struct Services {
        UdpChannel& udp;
        RecordRouter& router;
        WindowRegistry& windows;
        Conversations& conversations;
        const SessionState& session;
        const Connection& connection;
        const ServerProbe& probe;
        CallDevices& devices;
        SoundEffects& sounds;
        ClientEvents& events;
        const common::Translations& texts;
        const common::CodePage& codePage;
        const QStringList& localAddresses;
        CallAudio& audio;
        CallVideo& video;
    };

    // Registers for "avinvite" records with the router and for the
    // audio/video datagrams of the UDP socket.
    explicit Calls(Services services, QObject* parent = nullptr);

    // The caller presses "Start Talking" or "Start Camera": refuses while
    // signed out (a notice, SignedOut), checks the right (1 voice, 3
    // video), opens the call page, refuses while another window runs media
    // (keys::kCloseav), then invites the peer through the server and rings
    // until the path is found, at most kMaxRingTicks times: then the call
    // ends with the notice keys::kNoanswer. The caller shows the keys::kNoright
    // box itself.
    Placed place(ConversationHandle& window, Media media);
    // The callee presses "Accept". On a computer where no devices were
    // ever chosen the set-up wizard runs first, and a cancelled wizard
    // leaves the invitation unanswered. Then it sends Opening to the caller's outside
    // address, Accept through the server and Accept to each of the caller's
    // local addresses. The invitation stays shown until the media start.
    void accept(ConversationHandle& window);
    // The callee presses "Decline".
    void decline(ConversationHandle& window);
    // Either side presses "Stop" on the call page of `media`.
    void hangUp(ConversationHandle& window, Media media);
    // The window is being closed by the user: an invitation is declined,
    // a call page is stopped (the page it shows, not a refused switch's mode).
    void windowClosing(ConversationHandle& window);
    // The window is going away (closed or disposed): its media stop.
    void windowGone(ConversationHandle& window);

    // Switches the window's side panel; for the call pages reads the
    // device choice and the mixer volumes first (running the set-up
    // wizard when none was ever made). False when the panel may not
    // switch (the wizard was cancelled or is already open); the mode is
    // kept either way.
    bool switchPanel(ConversationHandle& window, SidePanelMode mode);
    // The call pages' sliders.
    void setMicrophoneVolume(ConversationHandle& window, int value);
    void setSpeakerVolume(ConversationHandle& window, int value);

    // One tick of a window's ringing (its timer calls it every 3 s).
    void ringTick(ConversationHandle& window);

    // What arrives: "avinvite" records from the server, and the datagrams
    // of the UDP socket other than the probe's echoes, with their source.
    void receiveRecord(const common::RawRecord& record);
    void receiveDatagram(const common::Datagram& datagram, const QString& fromHost, quint16 fromPort);

    // The set-up wizard: true when it ended with OK. It runs from user
    // actions only (placing and accepting a call), never while a datagram
    // is handled. Unset, a first call goes ahead with the default devices.
    std::function<bool()> runWizard;
    // A new session id (tests set it).
    std::function<QString()> newSessionId;

    static constexpr int kRingIntervalMs = 3000;
    // An outgoing call that nobody answers rings this many times (60 s),
    // then ends with a notice.
    static constexpr int kMaxRingTicks = 20;

  private:
    // Ends the call of `media`; `sayEnded`: with the "call ended" notice.
    void hangUp(ConversationHandle& window, Media media, bool sayEnded);
    QString text(common::TextKey key) const;
    void notice(ConversationHandle& w, const QString& message) const;
    QString serverHost() const;
    quint16 serverUdpPort() const;
    void send(const common::AvInviteRecord& r, const QString& host, quint16 port) const;
    common::AvInviteRecord answerOf(common::AvInviteRecord r) const;
    common::AvInviteRecord control(const ConversationHandle& w, common::AvState state,
                                   quint8 mediaKind) const;
    void endUnknown(common::AvInviteRecord r, const QString& host, quint16 port) const;
    void startRinging(ConversationHandle& w);
    void stopRinging(ConversationHandle& w);
    void recordPeer(ConversationHandle& w, const QString& host, quint16 port, quint8 direct);
    void startMedia(ConversationHandle& w, quint8 mediaKind);
    void startVoice(ConversationHandle& w);
    void startVideoCall(ConversationHandle& w);
    void stopMedia(ConversationHandle& w);
    void sendAudio(const QByteArray& datagram);
    void receiveInvite(const common::AvInviteRecord& r);
    void receiveRelayedAccept(common::AvInviteRecord r);
    void receiveStep(const common::AvInviteRecord& r, const QString& fromHost, quint16 fromPort);
    void receiveAudio(const common::AudioDatagram& d, const QString& fromHost, quint16 fromPort);
    void receiveVideo(const common::VideoDatagram& d, const QString& fromHost, quint16 fromPort);
    bool switchPanel(ConversationHandle& w, SidePanelMode mode, bool mayRunWizard);
    // True when the devices for `mode` were chosen once, or the wizard
    // (when there is one) just ended with OK.
    bool devicesChosen(SidePanelMode mode);
    void endUnknownMedia(const std::string& sessionId);
    bool acceptsMedia(const ConversationHandle& w, const QString& fromHost, quint16 fromPort) const;

    // The sessions of windows that went, with their peers (the last few).
    struct EndedSession {
        QString sessionId, peerId, peerName;
    };
    class EndedSessions {
      public:
        static constexpr std::size_t kCapacity = 32;
        void remember(const QString& sessionId, const QString& peerId, const QString& peerName);
        const EndedSession* find(const QString& sessionId) const;

      private:
        std::vector<EndedSession> m_list;
    };
    // The Ends sent for media of unknown sessions in the last second.
    class EndReplies {
      public:
        static constexpr std::size_t kPerSecond = 16;
        bool allow(const QString& sessionId, qint64 nowMs);

      private:
        std::deque<std::pair<QString, qint64>> m_recent;
    };

    void setVideoTarget(std::optional<CallVideo::Target> target) EXCLUDES(m_videoTargetLock);
    std::optional<CallVideo::Target> videoTarget() const EXCLUDES(m_videoTargetLock);

    Services m_s;
    ConversationHandle* m_mediaWindow = nullptr;  // the window whose media run
    // Where the running video call's pictures go; read by the camera's thread.
    mutable common::Mutex m_videoTargetLock;
    std::optional<CallVideo::Target> m_videoTarget GUARDED_BY(m_videoTargetLock);
    EndedSessions m_endedSessions;
    EndReplies m_endReplies;
};

}  // namespace kiv::client
