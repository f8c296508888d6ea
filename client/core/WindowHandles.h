#pragma once

#include <QString>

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
    virtual QString peerId() const = 0;     // one-to-one partner, empty otherwise
    virtual QString sessionId() const = 0;  // audio/video session, empty when none
    virtual bool voiceActive() const = 0;
    virtual bool videoActive() const = 0;
    virtual bool isVisibleWindow() const = 0;
    // Makes the window visible and brings it to the foreground.
    virtual void showAndActivate() = 0;
    // Signed in: the send box is editable and Send enabled; signed out: both
    // off and the "not signed in" line appended.
    virtual void setSignedIn(bool signedIn) = 0;
    // A member's presence changed: re-caption, re-sort and re-count the
    // member tree.
    virtual void userStateChanged(const User& user) = 0;
};

// What the client core needs of an open file transfer window.
class TransferHandle : public WindowHandle {};

}  // namespace kiv::client
