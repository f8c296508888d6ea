#pragma once

#include <QString>
#include <array>
#include <optional>

namespace kiv::client {

// How the own presence is drawn: the status picture (a file under "bmp/"),
// the tray icon, the images of the two tabs and of the five status menu
// items ("Online", "Busy", "Away", "N/A", "Invisible").
struct OwnStatePictures {
    QString picture;   // e.g. "man32NA.bmp"
    int trayIcon = 0;  // 0 online, 1 away/busy/not available, 2 invisible, 3 offline
    int activeTabImage = 1;
    int allTabImage = 4;
    std::array<int, 5> menuImages{};
};

// The pictures for a presence word and the own gender (female or not).
// Words other than the five states and "Offline" draw as "Online".
OwnStatePictures ownStatePictures(const QString& word, bool female);

// Image indexes of the trees' image list for a user node, by presence and
// gender; -1 for a presence word that has no icon of its own.
int userImageIndex(const QString& presence, bool female);

// True for the words that count as online: "Online", "Busy", "Away", "N/A".
bool isOnlineWord(const QString& word);

}  // namespace kiv::client
