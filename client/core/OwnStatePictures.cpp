#include "client/core/OwnStatePictures.h"

#include "client/core/PresenceText.h"

namespace kiv::client {

namespace {

std::optional<Presence> presenceOf(const QString& word) {
    return common::presenceFromWord(word.toStdString());
}

}  // namespace

OwnStatePictures ownStatePictures(const QString& word, bool female) {
    OwnStatePictures p;
    const QString who = female ? "girl32" : "man32";
    p.menuImages = female ? std::array<int, 5>{0, 14, 14, 14, 15} : std::array<int, 5>{6, 13, 13, 13, 12};
    switch (presenceOf(word).value_or(Presence::Online)) {
        case Presence::Offline:
            p.picture = who + "Offline.bmp";
            p.trayIcon = 3;
            p.activeTabImage = 5;
            p.allTabImage = 5;
            break;
        case Presence::Away:
        case Presence::Busy:
        case Presence::NotAvailable:
            p.picture = who + "NA.bmp";
            p.trayIcon = 1;
            break;
        case Presence::Invisible:
            p.picture = who + "IV.bmp";
            p.trayIcon = 2;
            break;
        case Presence::Online:
            p.picture = who + ".bmp";
            p.trayIcon = 0;
            break;
    }
    return p;
}

int userImageIndex(const QString& presence, bool female) {
    const auto p = presenceOf(presence);
    if (!p) return -1;
    switch (*p) {
        case Presence::Online:
            return female ? 0 : 6;
        case Presence::Offline:
        case Presence::Invisible:
            return female ? 2 : 8;
        case Presence::Busy:
        case Presence::Away:
        case Presence::NotAvailable:
            return female ? 14 : 13;
    }
    return -1;
}

bool isOnlineWord(const QString& word) {
    const auto p = presenceOf(word);
    return p && common::countsAsOnline(*p);
}

}  // namespace kiv::client
