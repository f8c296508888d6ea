/*
 * Lets the administrator delete a department that still has users, either together with those
 * users or after moving them to another department. The combo box lists every other department by
 * name and keeps each one's key as item data; it is disabled until "Move" is clicked. btnOKClick
 * checks that a target is chosen, calls the matching DirectoryAdmin operation and accepts only
 * when that succeeds. Otherwise it reports the error and keeps the dialog open.
 */
#include "server/console/TfrmDelDept.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "server/console/ConsolePrompts.h"

namespace kiv::server {

TfrmDelDept::TfrmDelDept(DirectoryAdmin& admin, ConsolePrompts& prompts, const common::Translations& texts,
                         std::int64_t deptId, QWidget* parent)
    : QDialog(parent), m_admin(admin), m_prompts(prompts), m_texts(texts), m_deptId(deptId) {
    setObjectName("TfrmDelDept");
    setWindowTitle("Delete Department");
    m_del = new QRadioButton("Delete");
    m_del->setObjectName("rbDel");
    m_move = new QRadioButton("Move to another department");
    m_move->setObjectName("rbMove");
    m_depts = new QComboBox;
    m_depts->setObjectName("cbbDept");
    // When the department list cannot be read, the combo box stays empty, and choosing "Move" then
    // always ends in the warning in btnOKClick.
    if (auto depts = admin.departments()) {
        for (const DepartmentRow& d : depts.value()) {
            if (d.id != deptId) m_depts->addItem(QString::fromStdString(d.groupName), QVariant::fromValue<qlonglong>(d.id));
        }
    }
    m_depts->setCurrentIndex(-1);
    m_del->setChecked(true);
    m_depts->setEnabled(false);
    // Tied to clicked rather than toggled, so only user clicks change the combo box's state; the
    // constructor sets the starting state itself.
    auto sync = [this] { m_depts->setEnabled(m_move->isChecked()); };
    connect(m_del, &QRadioButton::clicked, this, sync);
    connect(m_move, &QRadioButton::clicked, this, sync);
    auto* buttons = new QDialogButtonBox;
    auto* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    ok->setObjectName("btnOK");
    auto* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    connect(ok, &QPushButton::clicked, this, &TfrmDelDept::btnOKClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_del);
    layout->addWidget(m_move);
    layout->addWidget(m_depts);
    layout->addWidget(buttons);
    resize(320, 160);
}

void TfrmDelDept::btnOKClick() {
    common::Result<common::Ok> done = common::Ok{};
    if (m_move->isChecked()) {
        // An index of -1 means no department was picked, because the constructor cleared the
        // selection.
        if (m_depts->currentIndex() < 0) {
            // The translation is looked up by its raw key string here.
            m_prompts.warn(this, QString::fromStdString(m_texts.text("s_seldept")));
            return;
        }
        // The key comes from the item data, not from the shown name, so same-named departments are
        // not confused.
        done = m_admin.moveUsersAndDelete(m_deptId, m_depts->currentData().toLongLong());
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
