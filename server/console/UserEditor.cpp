#include "server/console/UserEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "common/TextKeys.h"
#include "server/console/ConsolePrompts.h"
#include "server/console/RightsTree.h"

namespace kiv::server {

// A text field of the editor: the widget's name, the row's column it shows
// and saves, and how many characters the column holds.
struct TextField {
    const char* objectName;
    const char* label;
    std::string UserRow::*column;
    int maxLength;
};

namespace {

constexpr TextField kGeneralFields[] = {
    {"edtUserLog", "Username:", &UserRow::userLog, 20},
    {"edtFirstName", "First Name:", &UserRow::firstName, 50},
    // The console runs in English, which shows the last name.
    {"edtLastName", "Last Name:", &UserRow::lastName, 50},
};
constexpr TextField kGeneralTailFields[] = {
    {"edtJobTitle", "Job Title:", &UserRow::jobTitle, 20},
    {"edtRemark", "Remark:", &UserRow::remark, 255},
};
constexpr TextField kDetailFields[] = {
    {"edtState", "State:", &UserRow::state, 50},       {"edtPostCode", "Postcode:", &UserRow::postCode, 50},
    {"edtHandSet", "Cellular:", &UserRow::handSet, 50}, {"edtCity", "City:", &UserRow::city, 50},
    {"edtAddress", "Address:", &UserRow::address, 50}, {"edtPhone", "Phone:", &UserRow::phone, 50},
    {"edtFax", "Fax:", &UserRow::fax, 50},             {"edtEMail", "E-mail:", &UserRow::email, 50},
};

QLineEdit* lineEdit(const char* name, const std::string& value, int maxLength) {
    auto* e = new QLineEdit(QString::fromStdString(value));
    e->setObjectName(name);
    e->setMaxLength(maxLength);
    return e;
}

}  // namespace

void UserEditor::addTextFields(QFormLayout* form, std::span<const TextField> fields) {
    for (const TextField& f : fields) {
        auto* e = lineEdit(f.objectName, m_row.*(f.column), f.maxLength);
        form->addRow(f.label, e);
        m_textFields.push_back({e, f.column});
        if (f.column == &UserRow::userLog) m_userLog = e;
    }
}

UserEditor::UserEditor(DirectoryAdmin& admin, ConsolePrompts& prompts, const common::Translations& texts, UserRow row,
                       QWidget* parent)
    : QDialog(parent), m_admin(admin), m_prompts(prompts), m_texts(texts), m_row(std::move(row)) {
    setObjectName("UserEditor");
    setWindowTitle("User");
    auto* tabs = new QTabWidget(this);

    auto* general = new QWidget;
    auto* g = new QFormLayout(general);
    addTextFields(g, kGeneralFields);
    m_department = new QComboBox;
    m_department->setObjectName("cbbDept");
    m_department->addItem("", QVariant::fromValue<qlonglong>(0));
    if (auto depts = admin.departments()) {
        for (const DepartmentRow& d : depts.value()) {
            m_department->addItem(QString::fromStdString(d.groupName), QVariant::fromValue<qlonglong>(d.id));
            m_departmentRights[d.id] = d.rights;
            if (std::to_string(d.id) == m_row.deptId) m_department->setCurrentIndex(m_department->count() - 1);
        }
    }
    connect(m_department, qOverload<int>(&QComboBox::activated), this, &UserEditor::departmentChosen);
    g->addRow("Department:", m_department);
    m_password = new QLineEdit(QString::fromStdString(m_row.passWd));
    m_password->setObjectName("edtPassword");
    m_password->setEchoMode(QLineEdit::Password);
    m_passwordConfirmation = new QLineEdit(QString::fromStdString(m_row.passWd));
    m_passwordConfirmation->setObjectName("edtPassword2");
    m_passwordConfirmation->setEchoMode(QLineEdit::Password);
    g->addRow("Password:", m_password);
    g->addRow("Password:", m_passwordConfirmation);
    m_gender = new QComboBox;
    m_gender->setObjectName("cbbGender");
    m_gender->addItem(QString::fromStdString(texts.text(keys::kMale)));
    m_gender->addItem(QString::fromStdString(texts.text(keys::kFemale)));
    m_gender->setCurrentIndex(m_gender->findText(QString::fromStdString(m_row.gender)));
    g->addRow("Gender:", m_gender);
    addTextFields(g, kGeneralTailFields);
    tabs->addTab(general, "General");

    auto* details = new QWidget;
    auto* d = new QFormLayout(details);
    addTextFields(d, kDetailFields);
    m_birthday = lineEdit("edtBirthday", m_row.birthday, 19);
    m_birthday->setPlaceholderText("YYYY-MM-DD");
    d->addRow("Birthday:", m_birthday);
    tabs->addTab(details, "User Details");

    m_rights = new RightsTree(texts);
    m_rights->setRights(m_row.rights);
    tabs->addTab(m_rights, "Rights");

    m_disabledCheck = new QCheckBox("Account Disable");
    m_disabledCheck->setObjectName("cbDisable");
    m_disabledCheck->setChecked(m_row.disabled);

    auto* buttons = new QDialogButtonBox;
    auto* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    ok->setObjectName("btnOK");
    auto* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    connect(ok, &QPushButton::clicked, this, &UserEditor::checkAndSave);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(m_disabledCheck);
    layout->addWidget(buttons);
    resize(420, 460);
    m_userLog->setFocus();
}

void UserEditor::departmentChosen(int index) {
    const std::int64_t id = m_department->itemData(index).toLongLong();
    const auto it = m_departmentRights.find(id);
    // A user starts with the department's rights and may then be adjusted.
    m_rights->setRights(it == m_departmentRights.end() ? std::string() : it->second);
}

void UserEditor::checkAndSave() {
    UserRow u = m_row;
    for (const auto& [edit, column] : m_textFields) u.*column = edit->text().toStdString();
    const std::int64_t dept = m_department->currentData().toLongLong();
    u.deptId = dept ? std::to_string(dept) : std::string();
    u.gender = m_gender->currentText().toStdString();
    u.rights = m_rights->rights();
    u.disabled = m_disabledCheck->isChecked();
    const std::string birthday = m_birthday->text().toStdString();
    if (birthday.find_first_not_of(' ') != std::string::npos) {
        const auto parsed = parseBirthday(birthday);
        if (!parsed) {
            m_prompts.warn(this, "The birthday is not a date (YYYY-MM-DD).");
            return;
        }
        u.birthday = *parsed;
    } else {
        u.birthday.clear();
    }
    const std::string password = m_password->text().toStdString();
    if (auto problem = m_admin.checkUser(u, password, m_passwordConfirmation->text().toStdString())) {
        if (problem->empty()) m_prompts.inform(this, QString::fromStdString(m_texts.text(keys::kCheck)));
        else m_prompts.warn(this, QString::fromStdString(*problem));
        return;
    }
    u.passWd = password;
    auto saved = m_admin.saveUser(u);
    if (!saved) {
        m_prompts.fail(this, QString::fromStdString(saved.error()));
        return;
    }
    m_row = u;
    m_row.id = saved.value();
    accept();
}

}  // namespace kiv::server
