#pragma once

#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

#include "common/Datagrams.h"

namespace kiv::client {

// Where a conversation window's audio/video call stands.
enum class CallPhase {
    Idle,     // no call, or the last one ended
    Calling,  // this side invited and waits for the path to the peer
    Invited,  // the peer invited this side; the invitation is shown
    Active,   // the media run
};

// Which side of the call this window is.
enum class CallRole { None, Caller, Callee };

// The call state a conversation window carries for the call service. The
// window owns it; only the call service changes it, on the GUI thread.
struct CallSlot {
    QString sessionId;    // the current or last session of this window
    QString peerMediaIp;  // where "audio"/"video" datagrams go
    quint16 peerMediaPort = 0;
    quint8 peerDirect = 0;  // Direct flag of the datagram the address came from
    bool voiceActive = false;
    bool videoActive = false;
    CallPhase phase = CallPhase::Idle;
    CallRole role = CallRole::None;
    quint8 mediaKind = 0;                                 // 0 voice, 1 video: of the current session
    bool accepted = false;                                // the callee has accepted the shown invitation
    std::optional<common::AvInviteRecord> pendingInvite;  // the last invitation received
    // The device choice read from the settings when a call page opens.
    int micDestination = -1, micConnection = -1, speakerDestination = -1, speakerConnection = -1;
    int cameraDriver = -1;
    // Rings every 3 s while a call is offered; made by the call service.
    std::unique_ptr<QTimer> ringing;
    int ringTicks = 0;  // since the ringing started
};

}  // namespace kiv::client
