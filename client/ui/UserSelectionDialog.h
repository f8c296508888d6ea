#pragma once

#include <QDialog>
#include <QStringList>

#include "common/Translations.h"

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kiv::client {

class Directory;

// The dialog "Select User", in which the user ticks colleagues department by
// department (for a message to several people, a broadcast, an invitation,
// a file for several users, new contacts). It sends nothing itself.
//
// The tree has one root per department, in the directory's order, and under
// each the department's users in the directory's order, except ownId and the
// names in notOffered (exact comparisons, letter case counts). A user whose
// department has no root is not offered. Every node has a check box; ticking
// a department ticks its users, and a department with only some users ticked
// shows as partly ticked.
//
// The nodes hold copies of the names, so the directory may change while the
// dialog is open. GUI thread only.
class UserSelectionDialog : public QDialog {
    Q_OBJECT
  public:
    // Each node keeps its sign-in name (users) or department id (roots) here.
    static constexpr int kIdRole = Qt::UserRole;

    UserSelectionDialog(const Directory& directory, const common::Translations& texts, QString ownId,
                        QStringList notOffered, QWidget* parent = nullptr);

    // After OK: the sign-in names of the ticked users in tree order (never a
    // department); empty before that and after Cancel.
    const QStringList& selectedIds() const { return m_selected; }

    void done(int result) override;

    // The components, by their names.
    QTreeWidget* tree;
    QPushButton* okButton;
    QPushButton* cancelButton;

  private:
    void fill(const Directory& directory);
    QStringList tickedIds() const;

    QString m_ownId;
    QStringList m_notOffered;
    QStringList m_selected;
};

}  // namespace kiv::client
