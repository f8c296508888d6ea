#pragma once

#include <QString>
#include <QtGlobal>

namespace kiv::client {

// The session state that the whole client reads (held by TdmMain).
struct SessionState {
    QString OwnId;                // own sign-in name; the directory's letter case after a sign-in
    QString OwnName;              // own display name
    QString OwnPassword;          // typed at sign-in, kept for re-sign-in
    QString OwnState = "Online";  // the presence a sign-in announces
    QString OwnDeptId, OwnDeptName;
    QString Rights;  // up to 9 characters "0"/"1", position 1 first
    bool SignedIn = false;
    bool NoReconnect = false;  // automatic re-sign-in suppressed (after a kick-out)
    bool UseProxy = false;
    bool EncryptMessages = false;
    qint32 FileLimitMB = 0;
    bool FileLimitOn = false;
    qint32 ServerTcpPort = 0, ServerFtpPort = 0, ServerUdpPort = 0;
    qint32 LocalUdpPort = 0;

    // Position 1..8 of Rights holds "1".
    bool HasRight(int position) const {
        return position >= 1 && position <= Rights.size() && Rights.at(position - 1) == '1';
    }
};

}  // namespace kiv::client
