#include "server/console/RightsTree.h"

#include <QHeaderView>

namespace kiv::server {

namespace {
const char* const kRightKeys[8] = {"s_voice", "s_file", "s_video", "s_screeshot",
                                   "s_invite", "s_invisible", "s_detail", "s_broad"};
}

RightsTree::RightsTree(const common::Translations& texts, QWidget* parent) : QTreeWidget(parent) {
    setObjectName("ctRight");
    setHeaderHidden(true);
    setRootIsDecorated(false);
    for (const char* key : kRightKeys) {
        auto* item = new QTreeWidgetItem(this, {QString::fromStdString(texts.text(key))});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
    }
}

void RightsTree::setRights(const std::string& rights) {
    for (int i = 0; i < topLevelItemCount(); ++i) {
        const bool granted = static_cast<std::size_t>(i) < rights.size() && rights[static_cast<std::size_t>(i)] == '1';
        topLevelItem(i)->setCheckState(0, granted ? Qt::Checked : Qt::Unchecked);
    }
}

std::string RightsTree::rights() const {
    std::string out;
    for (int i = 0; i < topLevelItemCount(); ++i) out += topLevelItem(i)->checkState(0) == Qt::Checked ? '1' : '0';
    return out;
}

}  // namespace kiv::server
