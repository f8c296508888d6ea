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
class TfrmDelDept : public QDialog {
    Q_OBJECT
public:
    TfrmDelDept(DirectoryAdmin& admin, ConsolePrompts& prompts, const common::Translations& texts,
                std::int64_t deptId, QWidget* parent = nullptr);

    QRadioButton* deleteButton() const { return m_del; }
    QRadioButton* moveButton() const { return m_move; }
    QComboBox* departmentList() const { return m_depts; }

public slots:
    void btnOKClick();

private:
    DirectoryAdmin& m_admin;
    ConsolePrompts& m_prompts;
    const common::Translations& m_texts;
    std::int64_t m_deptId;
    QRadioButton* m_del;
    QRadioButton* m_move;
    QComboBox* m_depts;
};

}  // namespace kiv::server
