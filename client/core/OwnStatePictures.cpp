#include "client/core/OwnStatePictures.h"

namespace kiv::client {

OwnStatePictures ownStatePictures(const QString& word, bool female) {
    OwnStatePictures p;
    const QString who = female ? "girl32" : "man32";
    p.menuImages = female ? std::array<int, 5>{0, 14, 14, 14, 15} : std::array<int, 5>{6, 13, 13, 13, 12};
    if (word == "Offline") {
        p.picture = who + "Offline.bmp";
        p.trayIcon = 3;
        p.activeTabImage = 5;
        p.allTabImage = 5;
    } else if (word == "Away" || word == "Busy" || word == "N/A") {
        p.picture = who + "NA.bmp";
        p.trayIcon = 1;
    } else if (word == "Invisible") {
        p.picture = who + "IV.bmp";
        p.trayIcon = 2;
    } else {
        p.picture = who + ".bmp";
        p.trayIcon = 0;
    }
    return p;
}

int userImageIndex(const QString& presence, bool female) {
    if (presence == "Online") return female ? 0 : 6;
    if (presence == "Offline" || presence == "Invisible") return female ? 2 : 8;
    if (presence == "Busy" || presence == "Away" || presence == "N/A") return female ? 14 : 13;
    return -1;
}

bool isOnlineWord(const QString& word) {
    return word == "Online" || word == "Busy" || word == "Away" || word == "N/A";
}

}  // namespace kiv::client
