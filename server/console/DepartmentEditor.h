#pragma once

#include <QDialog>

#include "common/Translations.h"
#include "server/core/DirectoryAdmin.h"

class QLineEdit;
class QPushButton;

namespace kiv::server {

class ConsolePrompts;
class RightsTree;

// "Department": the department's name and rights. OK saves the department
// and gives all its users the department's rights.
class DepartmentEditor : public QDialog {
    Q_OBJECT
public:
    DepartmentEditor(DirectoryAdmin& admin, ConsolePrompts& prompts, const common::Translations& texts, DepartmentRow row,
                     QWidget* parent = nullptr);

    QLineEdit* nameEdit() const { return m_name; }
    RightsTree* rightsTree() const { return m_rights; }
    std::int64_t savedId() const { return m_row.id; }

public slots:
    void save();

private:
    DirectoryAdmin& m_admin;
    ConsolePrompts& m_prompts;
    DepartmentRow m_row;
    QLineEdit* m_name;
    RightsTree* m_rights;
};

}  // namespace kiv::server
