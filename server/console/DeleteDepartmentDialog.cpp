/*
 * Asks how to remove a department that still has users and carries out the choice through
 * DirectoryAdmin. The constructor fills a combo box with every other department, storing each
 * one's key as item data, and starts with "Delete" chosen and the combo disabled. Clicking either
 * radio button enables the combo only while "Move" is checked. OK runs apply, which either deletes
 * the department together with its users or moves them to the chosen key and then deletes it. A
 * failure keeps the dialog open; success accepts it.
 */
#include "server/console/DeleteDepartmentDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/TextKeys.h"
#include "server/console/ConsolePrompts.h"

namespace kiv::server {

DeleteDepartmentDialog::DeleteDepartmentDialog(DirectoryAdmin& admin, ConsolePrompts& prompts,
                                               const common::Translations& texts, std::int64_t deptId, QWidget* parent)
    : QDialog(parent), m_admin(admin), m_prompts(prompts), m_texts(texts), m_deptId(deptId) {
    setObjectName("DeleteDepartmentDialog");
    setWindowTitle("Delete Department");
    m_deleteUsers = new QRadioButton("Delete");
    m_deleteUsers->setObjectName("rbDel");
    m_moveUsers = new QRadioButton("Move to another department");
    m_moveUsers->setObjectName("rbMove");
    m_targetDepartments = new QComboBox;
    m_targetDepartments->setObjectName("cbbDept");
    // If the department list cannot be read, the combo box stays empty, so "Move" can never get
    // past the selection check in apply.
    if (auto depts = admin.departments()) {
        for (const DepartmentRow& d : depts.value()) {
            if (d.id != deptId) m_targetDepartments->addItem(QString::fromStdString(d.groupName), QVariant::fromValue<qlonglong>(d.id));
        }
    }
    // No entry is preselected, so the administrator has to pick a target; apply treats index -1 as
    // "nothing chosen".
    m_targetDepartments->setCurrentIndex(-1);
    m_deleteUsers->setChecked(true);
    m_targetDepartments->setEnabled(false);
    // Only user clicks emit clicked, so the setChecked call above leaves the combo box's enabled
    // state to the explicit setEnabled(false).
    auto sync = [this] { m_targetDepartments->setEnabled(m_moveUsers->isChecked()); };
    connect(m_deleteUsers, &QRadioButton::clicked, this, sync);
    connect(m_moveUsers, &QRadioButton::clicked, this, sync);
    auto* buttons = new QDialogButtonBox;
    auto* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    ok->setObjectName("btnOK");
    auto* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    connect(ok, &QPushButton::clicked, this, &DeleteDepartmentDialog::apply);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_deleteUsers);
    layout->addWidget(m_moveUsers);
    layout->addWidget(m_targetDepartments);
    layout->addWidget(buttons);
    resize(320, 160);
}

void DeleteDepartmentDialog::apply() {
    common::Result<common::Ok> done = common::Ok{};
    if (m_moveUsers->isChecked()) {
        if (m_targetDepartments->currentIndex() < 0) {
            m_prompts.warn(this, QString::fromStdString(m_texts.text(keys::kSeldept)));
            return;
        }
        // currentData is the key stored when the combo box was filled, so two departments with the
        // same name resolve to different ids.
        done = m_admin.moveUsersAndDelete(m_deptId, m_targetDepartments->currentData().toLongLong());
    } else {
        done = m_admin.deleteWithUsers(m_deptId);
    }
    if (!done) {
        m_prompts.fail(this, QString::fromStdString(done.error()));
        return;
    }
    accept();
}

}  // namespace kiv::server
