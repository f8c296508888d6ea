/*
 * Shows a modal tree for choosing users: each department is a top-level item with a tri-state box,
 * and its users are checkable children beneath it. The caller's own id and any id in notOffered
 * are never listed. When the dialog closes, done collects the ids of ticked users into m_selected
 * if it was accepted, or clears the list otherwise. The tree's font family and size come from the
 * translation texts.
 */
#include "client/ui/UserSelectionDialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <utility>

#include "client/core/Directory.h"
#include "common/TextKeys.h"

namespace kiv::client {

namespace {

QTreeWidgetItem* checkableItem(const QString& caption, const QString& id) {
    auto* item = new QTreeWidgetItem(QStringList{caption});
    // The id is stored under kIdRole: fill matches users to departments by it, and tickedIds reads
    // it back.
    item->setData(0, UserSelectionDialog::kIdRole, id);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    return item;
}

}  // namespace

UserSelectionDialog::UserSelectionDialog(const Directory& directory, const common::Translations& texts,
                                         QString ownId, QStringList notOffered, QWidget* parent)
    : QDialog(parent), m_ownId(std::move(ownId)), m_notOffered(std::move(notOffered)) {
    setWindowTitle("Select User");
    setObjectName("UserSelectionDialog");
    setModal(true);

    tree = new QTreeWidget(this);
    tree->setHeaderHidden(true);
    QFont font = tree->font();
    font.setFamily(QString::fromStdString(texts.text(keys::kFont)));
    const int size = QString::fromStdString(texts.text(keys::kFontsize)).toInt();
    // A size that is not a positive number keeps the tree's own point size.
    if (size > 0) font.setPointSize(size);
    tree->setFont(font);

    okButton = new QPushButton("&OK", this);
    okButton->setDefault(true);
    cancelButton = new QPushButton("&Cancel", this);
    // Keeps Cancel from becoming the default when it has focus, so Enter always triggers OK.
    cancelButton->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    auto* main = new QVBoxLayout(this);
    main->addWidget(tree);
    main->addLayout(buttons);
    resize(300, 400);

    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    fill(directory);
}

void UserSelectionDialog::fill(const Directory& directory) {
    for (const auto& dept : directory.departments()) {
        QTreeWidgetItem* root = checkableItem(dept->name, dept->id);
        // A department's box follows its users' boxes, and ticks them all.
        root->setFlags(root->flags() | Qt::ItemIsAutoTristate);
        tree->addTopLevelItem(root);
    }
    for (const auto& user : directory.users()) {
        // The user is placed under the first department whose id equals the user's deptId. A user
        // whose department is not listed is not shown at all.
        if (user->id == m_ownId || m_notOffered.contains(user->id)) continue;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* root = tree->topLevelItem(i);
            if (root->data(0, kIdRole).toString() != user->deptId) continue;
            root->addChild(checkableItem(user->name, user->id));
            break;
        }
    }
    tree->expandAll();
}

// Only user items are read, so a department contributes ids solely through its ticked users.
QStringList UserSelectionDialog::tickedIds() const {
    QStringList ids;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* root = tree->topLevelItem(i);
        for (int j = 0; j < root->childCount(); ++j) {
            const QTreeWidgetItem* user = root->child(j);
            if (user->checkState(0) == Qt::Checked) ids << user->data(0, kIdRole).toString();
        }
    }
    return ids;
}

void UserSelectionDialog::done(int result) {
    // Read before QDialog::done, while the items still hold their states. Any result other than
    // Accepted yields an empty list.
    m_selected = result == QDialog::Accepted ? tickedIds() : QStringList();
    QDialog::done(result);
}

}  // namespace kiv::client
