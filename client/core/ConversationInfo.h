#pragma once

#include <QString>
#include <QStringList>

#include "common/ColorText.h"

namespace kiv::client {

enum class ConversationKind { OneToOne, Group, Broadcast };

// What a conversation window is about. A window with a conversation id is
// a multi-person window; otherwise a broadcast window when `broadcast`;
// otherwise a one-to-one window with `peerId`.
struct ConversationInfo {
    QString peerId, peerName;  // one-to-one only
    QString conversationId;    // multi-person only: "{...}" GUID text
    bool broadcast = false;
    QStringList members;  // the participants other than the user, in order

    ConversationKind kind() const {
        if (!conversationId.isEmpty()) return ConversationKind::Group;
        return broadcast ? ConversationKind::Broadcast : ConversationKind::OneToOne;
    }
    // The member text of the records: each name followed by CR LF.
    QString memberText() const;
};

// The format of a message: one font, size, colour and style for all of it.
struct MessageFormat {
    QString fontName;
    int fontSize = 8;
    common::ColorValue color = 0;  // $00BBGGRR, or a system colour
    bool bold = false, italic = false, underline = false;
    bool operator==(const MessageFormat&) const = default;
};

inline constexpr common::ColorValue kBlue = 0x00FF0000;
inline constexpr common::ColorValue kBlack = 0x00000000;

}  // namespace kiv::client
