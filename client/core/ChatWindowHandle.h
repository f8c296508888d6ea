#pragma once

#include <QString>

namespace kiv::client {

struct TUser;

// What the client core needs of an open conversation window. The windows
// themselves belong to the conversation code; it registers each window in
// TdmMain::ChatWindows when it creates one and removes it when it goes.
class ChatWindowHandle {
  public:
    virtual ~ChatWindowHandle() = default;
    virtual QString PeerId() const = 0;     // one-to-one partner, empty otherwise
    virtual QString SessionId() const = 0;  // audio/video session, empty when none
    virtual bool VoiceActive() const = 0;
    virtual bool VideoActive() const = 0;
    virtual bool IsVisibleWindow() const = 0;
    // Signed in: the send box is editable and Send enabled; signed out: both
    // off and the "not signed in" line appended.
    virtual void SetSignedIn(bool signedIn) = 0;
    // A member's presence changed: re-caption, re-sort and re-count the
    // member tree.
    virtual void UserStateChanged(const TUser& user) = 0;
    // Closes and frees the window (sign-in and sign-out free every window).
    virtual void Dispose() = 0;
};

// What the client core needs of an open file transfer window.
class TransferWindowHandle {
  public:
    virtual ~TransferWindowHandle() = default;
    virtual void Dispose() = 0;
};

}  // namespace kiv::client
