#pragma once

#include <QDialog>

#include "common/Translations.h"
#include "server/core/DirectoryAdmin.h"

class QComboBox;
class QRadioButton;

namespace kiv::server {

class ConsolePrompts;

// "Delete Department" for a department that still has users: delete them
// with it, or move them to another department (chosen by its key, so two
// departments of the same name are never confused). All or nothing.
class DeleteDepartmentDialog : public QDialog {
    Q_OBJECT
public:
    DeleteDepartmentDialog(DirectoryAdmin& admin, ConsolePrompts& prompts, const common::Translations& texts,
                           std::int64_t deptId, QWidget* parent = nullptr);

    QRadioButton* deleteButton() const { return m_deleteUsers; }
    QRadioButton* moveButton() const { return m_moveUsers; }
    QComboBox* departmentList() const { return m_targetDepartments; }

public slots:
    void apply();

private:
    DirectoryAdmin& m_admin;
    ConsolePrompts& m_prompts;
    const common::Translations& m_texts;
    std::int64_t m_deptId;
    QRadioButton* m_deleteUsers;
    QRadioButton* m_moveUsers;
    QComboBox* m_targetDepartments;
};

}  // namespace kiv::server
