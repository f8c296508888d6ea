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

#include "server/console/ConsolePrompts.h"
#include "server/console/RightsTree.h"

namespace kiv::server {

QLineEdit* UserEditor::edit(const char* name, const std::string& value, int maxLength) {
    auto* e = new QLineEdit(QString::fromStdString(value));
    e->setObjectName(name);
    e->setMaxLength(maxLength);
    m_edits[name] = e;
    return e;
}

UserEditor::UserEditor(DirectoryAdmin& admin, ConsolePrompts& prompts, const common::Translations& texts, UserRow row,
                       QWidget* parent)
    : QDialog(parent), m_admin(admin), m_prompts(prompts), m_texts(texts), m_row(std::move(row)) {
    setObjectName("UserEditor");
    setWindowTitle("User");
    auto* tabs = new QTabWidget(this);

    auto* general = new QWidget;
    auto* g = new QFormLayout(general);
    g->addRow("Username:", edit("edtUserLog", m_row.userLog, 20));
    g->addRow("First Name:", edit("edtFirstName", m_row.firstName));
    // The console runs in English, which shows the last name.
    g->addRow("Last Name:", edit("edtLastName", m_row.lastName));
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
    m_gender->addItem(QString::fromStdString(texts.text("s_male")));
    m_gender->addItem(QString::fromStdString(texts.text("s_female")));
    m_gender->setCurrentIndex(m_gender->findText(QString::fromStdString(m_row.gender)));
    g->addRow("Gender:", m_gender);
    g->addRow("Job Title:", edit("edtJobTitle", m_row.jobTitle, 20));
    g->addRow("Remark:", edit("edtRemark", m_row.remark, 255));
    tabs->addTab(general, "General");

    auto* details = new QWidget;
    auto* d = new QFormLayout(details);
    d->addRow("State:", edit("edtState", m_row.state));
    d->addRow("Postcode:", edit("edtPostCode", m_row.postCode));
    d->addRow("Cellular:", edit("edtHandSet", m_row.handSet));
    d->addRow("City:", edit("edtCity", m_row.city));
    d->addRow("Address:", edit("edtAddress", m_row.address));
    d->addRow("Phone:", edit("edtPhone", m_row.phone));
    d->addRow("Fax:", edit("edtFax", m_row.fax));
    d->addRow("E-mail:", edit("edtEMail", m_row.email));
    d->addRow("Birthday:", edit("edtBirthday", m_row.birthday, 19));
    m_edits["edtBirthday"]->setPlaceholderText("YYYY-MM-DD");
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
    m_edits["edtUserLog"]->setFocus();
}

void UserEditor::departmentChosen(int index) {
    const std::int64_t id = m_department->itemData(index).toLongLong();
    const auto it = m_departmentRights.find(id);
    // A user starts with the department's rights and may then be adjusted.
    m_rights->setRights(it == m_departmentRights.end() ? std::string() : it->second);
}

void UserEditor::checkAndSave() {
    UserRow u = m_row;
    auto text = [&](const char* name) { return m_edits[name]->text().toStdString(); };
    u.userLog = text("edtUserLog");
    u.firstName = text("edtFirstName");
    u.lastName = text("edtLastName");
    const std::int64_t dept = m_department->currentData().toLongLong();
    u.deptId = dept ? std::to_string(dept) : std::string();
    u.gender = m_gender->currentText().toStdString();
    u.jobTitle = text("edtJobTitle");
    u.remark = text("edtRemark");
    u.state = text("edtState");
    u.postCode = text("edtPostCode");
    u.handSet = text("edtHandSet");
    u.city = text("edtCity");
    u.address = text("edtAddress");
    u.phone = text("edtPhone");
    u.fax = text("edtFax");
    u.email = text("edtEMail");
    u.rights = m_rights->rights();
    u.disabled = m_disabledCheck->isChecked();
    const std::string birthday = text("edtBirthday");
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
        if (problem->empty()) m_prompts.inform(this, QString::fromStdString(m_texts.text("s_check")));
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
