#pragma once

#include <QString>
#include <QtGlobal>

#include "client/core/PresenceText.h"
#include "common/Rights.h"

namespace kiv::client {

// What the client knows about its own session. ClientSession holds it and
// is the only one that changes it; everybody else reads it.
struct SessionState {
    QString ownId;        // own sign-in name; the directory's letter case after a sign-in
    QString ownName;      // own display name
    QString ownPassword;  // typed at sign-in, kept for re-sign-in
    QString ownState = presenceText(Presence::Online);  // the presence a sign-in announces
    QString ownDeptId, ownDeptName;
    QString rights;  // up to 9 characters "0"/"1", position 1 first
    bool signedIn = false;
    bool noReconnect = false;  // automatic re-sign-in suppressed (after a kick-out)
    bool useProxy = false;
    bool encryptMessages = false;
    qint32 fileLimitMB = 0;
    bool fileLimitOn = false;
    qint32 serverTcpPort = 0, serverFtpPort = 0, serverUdpPort = 0;

    // The rights string grants `right`.
    bool hasRight(common::Right right) const { return common::grants(rights, right); }
};

}  // namespace kiv::client
