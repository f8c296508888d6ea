#pragma once

#include <QIcon>
#include <QIdentityProxyModel>
#include <QPixmap>
#include <QString>
#include <vector>

namespace kiv::client {

// The pictures of the main window: the image list of the trees and menus,
// the status pictures (files under "bmp/" in the program's folder when
// present, else our own drawing), the tray icons and blinking pictures.
class ImageList {
  public:
    explicit ImageList(const QString& programFolder);

    QIcon icon(int index) const;  // null icon for an index without picture
    QPixmap statusPicture(const QString& fileName) const;
    QIcon trayIcon(int index) const;
    QIcon blinkPicture(int index) const;

  private:
    QString m_folder;
    std::vector<QIcon> m_icons;
};

// Shows a contact tree with pictures: the picture of a node comes from its
// image index (ContactTree::ImageIndexRole).
class TreeImageProxy : public QIdentityProxyModel {
    Q_OBJECT
  public:
    TreeImageProxy(const ImageList& images, QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    const ImageList& m_images;
};

}  // namespace kiv::client
