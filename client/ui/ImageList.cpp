/*
 * Builds the pictures for the main window. Tree and menu icons are made once from the built-in
 * artwork and looked up by index. Status pictures come from a file under the program folder's
 * "bmp/" when one loads, and otherwise from the artwork. A proxy model turns each tree node's
 * image index into its icon.
 */
#include "client/ui/ImageList.h"

#include <QFileInfo>

#include "client/core/ContactTree.h"
#include "client/ui/Artwork.h"

namespace kiv::client {

ImageList::ImageList(const QString& programFolder) : m_folder(programFolder) {
    for (int i = 0; i < artwork::kTreeImageCount; ++i) {
        const QImage img = artwork::treeImage(i);
        // A null artwork image still gets an entry, a null icon, so each position in m_icons stays
        // equal to its artwork index.
        m_icons.push_back(img.isNull() ? QIcon() : QIcon(QPixmap::fromImage(img)));
    }
}

QIcon ImageList::icon(int index) const {
    if (index < 0 || index >= static_cast<int>(m_icons.size())) return {};
    return m_icons[static_cast<std::size_t>(index)];
}

QPixmap ImageList::statusPicture(const QString& fileName) const {
    // m_folder is joined as given, so it must end with a separator for the path to fall inside the
    // folder.
    const QString path = m_folder + "bmp/" + fileName;
    if (QFileInfo(path).isFile()) {
        QPixmap p(path);
        // A file that exists but does not load as a picture also falls back to the built-in
        // artwork.
        if (!p.isNull()) return p;
    }
    return QPixmap::fromImage(artwork::statusPicture(fileName));
}

QIcon ImageList::trayIcon(int index) const {
    return QIcon(QPixmap::fromImage(artwork::trayIcon(index)));
}

QIcon ImageList::blinkPicture(int index) const {
    return QIcon(QPixmap::fromImage(artwork::blinkPicture(index)));
}

TreeImageProxy::TreeImageProxy(const ImageList& images, QObject* parent)
    : QIdentityProxyModel(parent), m_images(images) {}

QVariant TreeImageProxy::data(const QModelIndex& index, int role) const {
    if (role == Qt::DecorationRole) {
        const QVariant i = QIdentityProxyModel::data(index, ContactTree::ImageIndexRole);
        return i.isValid() ? QVariant(m_images.icon(i.toInt())) : QVariant();
    }
    return QIdentityProxyModel::data(index, role);
}

}  // namespace kiv::client
