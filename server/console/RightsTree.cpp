/*
 * Shows one checkable item for each entry of common::kAllRights, in that order. It converts
 * between those check states and a string of '1' and '0' characters, with position i mapping to
 * item i.
 */
#include "server/console/RightsTree.h"

#include <QHeaderView>

#include "common/Rights.h"

namespace kiv::server {

RightsTree::RightsTree(const common::Translations& texts, QWidget* parent) : QTreeWidget(parent) {
    setObjectName("ctRight");
    setHeaderHidden(true);
    setRootIsDecorated(false);
    for (const common::Right right : common::kAllRights) {
        auto* item = new QTreeWidgetItem(this, {QString::fromStdString(texts.text(common::rightTextKey(right)))});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
    }
}

void RightsTree::setRights(const std::string& rights) {
    for (int i = 0; i < topLevelItemCount(); ++i) {
        // A missing character or anything other than '1' leaves the item unchecked. For example,
        // "10" checks item 0 and clears every other item. Characters beyond the number of items
        // are ignored.
        const bool granted = static_cast<std::size_t>(i) < rights.size() && rights[static_cast<std::size_t>(i)] == '1';
        topLevelItem(i)->setCheckState(0, granted ? Qt::Checked : Qt::Unchecked);
    }
}

std::string RightsTree::rights() const {
    std::string out;
    // The result always has exactly one character per item, whatever length was given to
    // setRights.
    for (int i = 0; i < topLevelItemCount(); ++i) out += topLevelItem(i)->checkState(0) == Qt::Checked ? '1' : '0';
    return out;
}

}  // namespace kiv::server
