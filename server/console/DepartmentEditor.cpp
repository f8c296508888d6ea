/*
 * Edits a department's name and rights in a two-tab form and saves them with
 * DirectoryAdmin::saveDepartment. The row passed to the constructor seeds both tabs. save works on
 * a copy: it replaces the name and the rights string read back from the RightsTree, then stores
 * the id the save returns. After the dialog is accepted, callers read that id through savedId.
 */
#include "server/console/DepartmentEditor.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "server/console/ConsolePrompts.h"
#include "server/console/RightsTree.h"

namespace kiv::server {

DepartmentEditor::DepartmentEditor(DirectoryAdmin& admin, ConsolePrompts& prompts, const common::Translations& texts,
                                   DepartmentRow row, QWidget* parent)
    : QDialog(parent), m_admin(admin), m_prompts(prompts), m_row(std::move(row)) {
    setObjectName("DepartmentEditor");
    setWindowTitle("Department");
    auto* tabs = new QTabWidget(this);
    auto* general = new QWidget;
    auto* form = new QFormLayout(general);
    m_name = new QLineEdit(QString::fromStdString(m_row.groupName));
    m_name->setObjectName("edtName");
    // At most 50 characters can be typed for the name.
    m_name->setMaxLength(50);
    form->addRow("Name:", m_name);
    tabs->addTab(general, "General");
    m_rights = new RightsTree(texts);
    // The rights string sets the check boxes by position; setRights handles strings that are too
    // short or too long.
    m_rights->setRights(m_row.rights);
    tabs->addTab(m_rights, "Rights");
    auto* buttons = new QDialogButtonBox;
    auto* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    ok->setObjectName("btnOK");
    auto* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    cancel->setObjectName("btnCancel");
    connect(ok, &QPushButton::clicked, this, &DepartmentEditor::save);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
    resize(340, 320);
    m_name->setFocus();
}

void DepartmentEditor::save() {
    // Building the row in a copy leaves m_row untouched when the save fails, so a retry starts
    // from the same id.
    DepartmentRow row = m_row;
    row.groupName = m_name->text().toStdString();
    row.rights = m_rights->rights();
    auto saved = m_admin.saveDepartment(row);
    if (!saved) {
        // Nothing was changed; the form stays open with what was typed.
        m_prompts.fail(this, QString::fromStdString(saved.error()));
        return;
    }
    // m_row takes the id the save returned, so savedId reports the stored department's key.
    m_row.id = saved.value();
    accept();
}

}  // namespace kiv::server
