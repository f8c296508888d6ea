#pragma once

#include <QImage>
#include <QString>

namespace kiv::client {

// The client's own pictures, drawn here so that nothing is taken from
// anywhere else: the 32x32 status pictures, the 16x16 images of the trees
// and menus, the tray icons and the blinking pictures.
namespace artwork {

// A status picture by its file name under "bmp/" ("man32NA.bmp"...); a
// null image for a name that is not one of the eight.
QImage statusPicture(const QString& fileName);
// The names of the eight status pictures.
QStringList statusPictureNames();
// Image `index` (0..15) of the trees' and menus' image list.
QImage treeImage(int index);
inline constexpr int kTreeImageCount = 16;
// Tray icon: 0 online, 1 away/busy/not available, 2 invisible, 3 offline.
QImage trayIcon(int index);
// The pictures shown in turn while the tray icon blinks.
QImage blinkPicture(int index);
inline constexpr int kBlinkPictureCount = 2;

// Emoticon `index` (20x20): 0..59 the faces of the picker and of the codes
// "/p00".."/p59", 60 the notice icon the client puts before its notices.
QImage emoticon(int index);
inline constexpr int kEmoticonCount = 61;

}  // namespace artwork
}  // namespace kiv::client
