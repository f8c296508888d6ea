#pragma once

#include <QDialog>

#include <map>

#include "common/Translations.h"
#include "server/core/DirectoryAdmin.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace kiv::server {

class ConsolePrompts;
class RightsTree;

// "User": one account's sign-in name, names, department, password, details,
// rights and the "Account Disable" flag. Choosing a department takes its
// rights; OK checks the entries and saves the user.
class UserEditor : public QDialog {
    Q_OBJECT
public:
    UserEditor(DirectoryAdmin& admin, ConsolePrompts& prompts, const common::Translations& texts, UserRow row,
               QWidget* parent = nullptr);

    // The named child widgets (edtUserLog, edtPassword, edtPassword2, cbbDept,
    // cbbGender, cbDisable, ...) are reachable with findChild.
    RightsTree* rightsTree() const { return m_rights; }
    std::int64_t savedId() const { return m_row.id; }

public slots:
    void checkAndSave();
    void departmentChosen(int index);

private:
    QLineEdit* edit(const char* name, const std::string& value, int maxLength = 50);

    DirectoryAdmin& m_admin;
    ConsolePrompts& m_prompts;
    const common::Translations& m_texts;
    UserRow m_row;
    std::map<std::int64_t, std::string> m_departmentRights;
    std::map<std::string, QLineEdit*> m_edits;
    QComboBox* m_department;
    QComboBox* m_gender;
    QLineEdit* m_password;
    QLineEdit* m_passwordConfirmation;
    QCheckBox* m_disabledCheck;
    RightsTree* m_rights;
};

}  // namespace kiv::server
