#pragma once

#include <QDialog>

#include <map>
#include <span>
#include <utility>
#include <vector>

#include "common/Translations.h"
#include "server/core/DirectoryAdmin.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;

namespace kiv::server {

class ConsolePrompts;
class RightsTree;
struct TextField;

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
    // Adds one line edit per field to `form`, filled from the row and saved back to it by checkAndSave.
    void addTextFields(QFormLayout* form, std::span<const TextField> fields);

    DirectoryAdmin& m_admin;
    ConsolePrompts& m_prompts;
    const common::Translations& m_texts;
    UserRow m_row;
    std::map<std::int64_t, std::string> m_departmentRights;
    std::vector<std::pair<QLineEdit*, std::string UserRow::*>> m_textFields;
    QLineEdit* m_userLog = nullptr;
    QLineEdit* m_birthday = nullptr;
    QComboBox* m_department;
    QComboBox* m_gender;
    QLineEdit* m_password;
    QLineEdit* m_passwordConfirmation;
    QCheckBox* m_disabledCheck;
    RightsTree* m_rights;
};

}  // namespace kiv::server
