#pragma once

#include <QString>
#include <optional>

#include "client/core/CallSlot.h"
#include "client/core/ConversationInfo.h"
#include "client/core/SidePanelMode.h"
#include "client/media/VideoFrame.h"

namespace kiv::client {

struct User;

// What the client core needs of any window it keeps track of: conversation
// and transfer windows alike are closed and freed when the client signs in
// again or signs out.
class WindowHandle {
  public:
    virtual ~WindowHandle() = default;
    // Closes and frees the window.
    virtual void dispose() = 0;
};

// What the client core needs of an open conversation window. The windows
// themselves belong to the conversation code; it registers each window in
// the WindowRegistry when it creates one and removes it when it goes.
class ConversationHandle : public WindowHandle {
  public:
    // What the conversation is about: its kind, peer or id, and members.
    virtual const ConversationInfo& info() const = 0;
    QString peerId() const { return info().peerId; }  // one-to-one partner, empty otherwise
    // The window's audio/video call state, which the call service keeps.
    virtual CallSlot& call() = 0;
    virtual const CallSlot& call() const = 0;
    QString sessionId() const { return call().sessionId; }  // audio/video session, empty when none
    bool voiceActive() const { return call().voiceActive; }
    bool videoActive() const { return call().videoActive; }
    virtual bool isVisibleWindow() const = 0;
    // Makes the window visible and brings it to the foreground.
    virtual void showAndActivate() = 0;
    // Signed in: the send box is editable and Send enabled; signed out: both
    // off and the "not signed in" line appended.
    virtual void setSignedIn(bool signedIn) = 0;
    // A member's presence changed: re-caption, re-sort and re-count the
    // member tree.
    virtual void userStateChanged(const User& user) = 0;
    // Appends one paragraph to the conversation pane: `text` with CR LF
    // line breaks and the pictures 0..60 drawn for their codes, in `format`;
    // then shows the end of the pane.
    virtual void appendLine(const QString& text, const MessageFormat& format) = 0;
    // A message arrived: the window flashes and sounds until it is in the
    // foreground.
    virtual void messageArrived() = 0;

    // Shows the side panel's page of `mode`; the window takes the width
    // that goes with it.
    virtual void showSidePage(SidePanelMode mode) = 0;
    // The side panel's mode; nullopt until a page was first asked for.
    virtual std::optional<SidePanelMode> sidePage() const = 0;
    // Keeps `mode` as the side panel's mode without changing the page (a
    // switch that was refused still records what was asked for).
    virtual void setSidePageMode(SidePanelMode mode) = 0;
    // The mode of the page the panel actually shows (it differs from
    // sidePage() after a refused switch).
    virtual std::optional<SidePanelMode> shownSidePage() const { return sidePage(); }
    // The invitation page's question ("Name would like to ...").
    virtual void showInvitation(const QString& text) = 0;
    // The microphone and speaker sliders of the call pages (0..65535); a
    // value of nullopt leaves that slider as it is.
    virtual void setCallVolumes(std::optional<int> microphone, std::optional<int> speaker) = 0;
    // The video page's pictures: shown while a video call runs, hidden
    // (the still images show) otherwise.
    virtual void setVideoShown(bool shown) = 0;
    // The own camera's picture. Any thread (the camera's): it must not
    // block, and only the latest picture needs to be drawn.
    virtual void showPreview(const media::VideoFrame& frame) = 0;
    // The peer's picture and its size (GUI thread); the size comes first,
    // on the first datagram of a new size.
    virtual void showPicture(const media::VideoFrame& frame) = 0;
    virtual void setPictureSize(int width, int height) = 0;
};

// What the client core needs of an open file transfer window.
class TransferHandle : public WindowHandle {};

}  // namespace kiv::client
