/*
 * Builds the details dialog, fills it from a user's record and, on OK, checks and sends either a
 * new password or the own details through the session. The constructor builds both pages on one
 * stacked widget and then shows one according to the use. ok() dispatches to sendPassword() or
 * sendDetails(). Each of these either refuses with a box and returns Refused, which keeps the
 * dialog open, or calls ClientSession and turns a false result into writeFailed(). Field widths
 * are counted in the code page's wire bytes and the password in UTF-8 bytes, and birthdayForRecord
 * rewrites a typed date as yyyy-MM-dd.
 */
#include "client/ui/DetailsDialog.h"

#include <QComboBox>
#include <QDate>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "client/core/ClientSession.h"
#include "client/core/DirectoryEntries.h"
#include "client/ui/LoginDialog.h"
#include "client/ui/Prompter.h"
#include "common/TextKeys.h"

namespace kiv::client {

// Tries the patterns in order with the C locale, and the first that parses wins. Single M and d
// accept one or two digits. For example, "3/4/2001" fails the three year-first patterns, matches
// "M/d/yyyy" (month first) and gives "2001-03-04", while "4.3.2001" only matches "d.M.yyyy" and
// also gives "2001-03-04".
std::optional<QString> birthdayForRecord(const QString& typed) {
    const QString t = typed.trimmed();
    // A blank box is accepted and yields an empty string rather than nullopt, so a birthday can be
    // cleared.
    if (t.isEmpty()) return QString();
    for (const char* pattern : {"yyyy-M-d", "yyyy/M/d", "yyyy.M.d", "M/d/yyyy", "M-d-yyyy", "d.M.yyyy"}) {
        const QDate d = QLocale::c().toDate(t, QString::fromLatin1(pattern));
        if (d.isValid()) return d.toString("yyyy-MM-dd");
    }
    return std::nullopt;
}

namespace {

QLineEdit* edit(QWidget* parent) {
    return new QLineEdit(parent);
}

}  // namespace

DetailsDialog::DetailsDialog(Use use, const User* user, bool mayEdit, ClientSession& session,
                             const common::CodePage& codePage, const common::Translations& texts,
                             Prompter& prompter, QWidget* parent)
    : QDialog(parent),
      m_use(use),
      m_mayEdit(mayEdit),
      m_session(session),
      m_codePage(codePage),
      m_texts(texts),
      m_prompter(prompter) {
    setObjectName("DetailsDialog");
    setWindowTitle("User Details");
    setModal(true);
    // Both pages are built for every use, because layOut() stacks both of them and fits() and
    // readDetails() work through detailTabs.
    QWidget* detailsPage = buildDetailsPage();
    QWidget* passwordPage = buildPasswordPage();
    layOut(detailsPage, passwordPage);
    if (use == Use::Password)
        setUpPasswordUse();
    else
        setUpDetailsUse(user);
}

// Page 0: the details on two tabs.
QWidget* DetailsDialog::buildDetailsPage() {
    auto* detailsPage = new QWidget(this);
    detailTabs = new QTabWidget(detailsPage);
    detailTabs->addTab(buildGeneralTab(), "General");
    detailTabs->addTab(buildMoreTab(), "User Details");
    auto* detailsLayout = new QVBoxLayout(detailsPage);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    detailsLayout->addWidget(detailTabs);
    return detailsPage;
}

QWidget* DetailsDialog::buildGeneralTab() {
    // Created without a parent; addTab() reparents it into detailTabs, and fits() relies on that
    // to find the tab of an edit.
    auto* general = new QWidget;
    auto* generalForm = new QFormLayout(general);
    userNameEdit = edit(general);
    departmentEdit = edit(general);
    firstNameEdit = edit(general);
    lastNameEdit = edit(general);
    genderBox = new QComboBox(general);
    // The combo's current text is what readDetails() sends as the gender; genderEdit shows the
    // stored text for a colleague instead.
    genderBox->addItems({text(keys::kMale), text(keys::kFemale)});
    genderEdit = edit(general);
    remarkEdit = edit(general);
    jobTitleEdit = edit(general);
    auto* genderRow = new QHBoxLayout;
    genderRow->addWidget(genderBox);
    genderRow->addWidget(genderEdit);
    generalForm->addRow("User Name:", userNameEdit);
    generalForm->addRow("Department:", departmentEdit);
    generalForm->addRow("First Name:", firstNameEdit);
    generalForm->addRow("Last Name:", lastNameEdit);  // the last name is shown in English
    generalForm->addRow("Gender:", genderRow);
    generalForm->addRow("Remark:", remarkEdit);
    generalForm->addRow("Job Title:", jobTitleEdit);
    return general;
}

QWidget* DetailsDialog::buildMoreTab() {
    auto* more = new QWidget;
    auto* moreForm = new QFormLayout(more);
    stateEdit = edit(more);
    postCodeEdit = edit(more);
    cellularEdit = edit(more);
    cityEdit = edit(more);
    addressEdit = edit(more);
    phoneEdit = edit(more);
    faxEdit = edit(more);
    emailEdit = edit(more);
    birthdayEdit = edit(more);
    moreForm->addRow("State:", stateEdit);
    moreForm->addRow("Postcode:", postCodeEdit);
    moreForm->addRow("Cellular:", cellularEdit);
    moreForm->addRow("City:", cityEdit);
    moreForm->addRow("Address:", addressEdit);
    moreForm->addRow("Phone:", phoneEdit);
    moreForm->addRow("Fax:", faxEdit);
    moreForm->addRow("E-mail:", emailEdit);
    moreForm->addRow("Birthday:", birthdayEdit);
    return more;
}

// Page 1: the password.
QWidget* DetailsDialog::buildPasswordPage() {
    auto* passwordPage = new QWidget(this);
    auto* passwordForm = new QFormLayout(passwordPage);
    oldPasswordEdit = edit(passwordPage);
    newPasswordEdit = edit(passwordPage);
    newPasswordAgainEdit = edit(passwordPage);
    // All three boxes hide what is typed; a colleague's dialog makes them read only as well,
    // through findChildren in setUpDetailsUse.
    for (QLineEdit* e : {oldPasswordEdit, newPasswordEdit, newPasswordAgainEdit})
        e->setEchoMode(QLineEdit::Password);
    passwordForm->addRow("Old Password:", oldPasswordEdit);
    passwordForm->addRow("New Password:", newPasswordEdit);
    passwordForm->addRow("New Password:", newPasswordAgainEdit);
    return passwordPage;
}

// The two pages above OK and Cancel.
void DetailsDialog::layOut(QWidget* detailsPage, QWidget* passwordPage) {
    // Index 0 is the details page and index 1 the password page; setUpPasswordUse() and
    // setUpDetailsUse() select pages by these numbers.
    pages = new QStackedWidget(this);
    pages->addWidget(detailsPage);
    pages->addWidget(passwordPage);
    okButton = new QPushButton("&OK", this);
    cancelButton = new QPushButton("&Cancel", this);
    okButton->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    auto* main = new QVBoxLayout(this);
    main->addWidget(pages);
    main->addLayout(buttons);
    // OK goes through ok(), which may keep the dialog open after a refusal, while Cancel rejects
    // at once and sends nothing.
    connect(okButton, &QPushButton::clicked, this, &DetailsDialog::ok);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void DetailsDialog::setUpPasswordUse() {
    pages->setCurrentIndex(1);
    setWindowTitle(text(keys::kChgpass));
    setFixedSize(275, 205);
}

void DetailsDialog::setUpDetailsUse(const User* user) {
    pages->setCurrentIndex(0);
    // With a null user the boxes stay empty.
    if (user) showUser(*user);
    userNameEdit->setReadOnly(true);
    departmentEdit->setReadOnly(true);
    if (m_use == Use::Colleague) {
        // Every line edit in the dialog becomes read only, including the password boxes on the
        // hidden page, and the gender shows as stored text; for the own details the combo is shown
        // instead and the text box is hidden.
        for (QLineEdit* e : findChildren<QLineEdit*>()) e->setReadOnly(true);
        genderBox->hide();
    } else {
        genderEdit->hide();
    }
    resize(360, 330);
}

void DetailsDialog::showUser(const User& user) {
    userNameEdit->setText(user.id);
    departmentEdit->setText(user.deptName);
    firstNameEdit->setText(user.firstName);
    lastNameEdit->setText(user.lastName);
    remarkEdit->setText(user.remark);
    jobTitleEdit->setText(user.jobTitle);
    genderEdit->setText(user.gender);
    birthdayEdit->setText(user.birthday);
    stateEdit->setText(user.region);
    cityEdit->setText(user.city);
    postCodeEdit->setText(user.postCode);
    cellularEdit->setText(user.handset);
    addressEdit->setText(user.address);
    phoneEdit->setText(user.phone);
    emailEdit->setText(user.email);
    faxEdit->setText(user.fax);
    // Index 0 when the stored gender equals the kGender1 text, 1 for the kGender text, otherwise
    // -1, which leaves no selection and an empty currentText, so readDetails() would then send an
    // empty gender.
    genderBox->setCurrentIndex(user.gender == text(keys::kGender1)  ? 0
                               : user.gender == text(keys::kGender) ? 1
                                                                 : -1);
}

QString DetailsDialog::text(common::TextKey key) const {
    return QString::fromStdString(m_texts.text(key));
}

void DetailsDialog::refuse(QWidget* focus, const QString& message) {
    // A null focus only shows the message; otherwise the box at fault receives the focus before
    // the message appears.
    if (focus) focus->setFocus();
    m_prompter.show(this, MessageKind::Information, message);
}

DetailsDialog::Outcome DetailsDialog::writeFailed() {
    // The connection is closed; its loss is handled as any other.
    m_session.dropConnection();
    m_prompter.show(this, MessageKind::Error, text(keys::kUpdatefail));
    return Outcome::Failed;
}

bool DetailsDialog::fits(QLineEdit* e, const QString& label, int width) {
    // Counts the bytes of the text as encoded for the wire, not its characters: a text of 10
    // characters that encodes to 20 bytes fails a width of 16.
    if (static_cast<int>(m_codePage.toWire(e->text().toStdString()).size()) <= width) return true;
    // Switches to the tab holding the edit, whose parent is that tab's page; the password edits'
    // parent is no tab, so no tab changes for them.
    if (QWidget* page = e->parentWidget(); page && detailTabs->indexOf(page) >= 0)
        detailTabs->setCurrentWidget(page);
    // chopped(1) drops the label's colon, so "First Name:" fills %1 as "First Name" and the width
    // fills %2.
    refuse(e, text(keys::kToolong).arg(label.chopped(1)).arg(width));
    return false;
}

bool DetailsDialog::checkPassword() {
    // Compared with the password held in the session state; on a mismatch all three boxes are
    // emptied so that nothing typed stays.
    if (oldPasswordEdit->text() != m_session.state().ownPassword) {
        for (QLineEdit* e : {oldPasswordEdit, newPasswordEdit, newPasswordAgainEdit}) e->clear();
        refuse(oldPasswordEdit, text(keys::kOldwrong));
        return false;
    }
    if (newPasswordEdit->text() != newPasswordAgainEdit->text()) {
        newPasswordAgainEdit->clear();
        refuse(newPasswordAgainEdit, text(keys::kPwdmatch));
        return false;
    }
    // A longer password could never be used to sign in again.
    if (newPasswordEdit->text().toUtf8().size() > LoginDialog::kMaxPasswordBytes) {
        refuse(newPasswordEdit, text(keys::kPwdlong));
        return false;
    }
    return true;
}

DetailsDialog::Outcome DetailsDialog::sendPassword() {
    if (!checkPassword()) return Outcome::Refused;
    // A false return from changePassword counts as a write failure and drops the connection.
    if (m_session.changePassword(newPasswordEdit->text())) return Outcome::Sent;
    return writeFailed();
}

std::optional<OwnDetails> DetailsDialog::readDetails() {
    // Each row ties an edit to its label for the message and a member pointer into OwnDetails, and
    // capacity() of that member gives its width in bytes. The checks run in table order and stop
    // at the first value that is too long, so only one refusal shows at a time.
    const struct {
        QLineEdit* edit;
        const char* label;
        QString OwnDetails::*detail;
    } fields[] = {
        {firstNameEdit, "First Name:", &OwnDetails::firstName},
        {lastNameEdit, "Last Name:", &OwnDetails::lastName},
        {jobTitleEdit, "Job Title:", &OwnDetails::jobTitle},
        {emailEdit, "E-mail:", &OwnDetails::email},
        {addressEdit, "Address:", &OwnDetails::address},
        {postCodeEdit, "Postcode:", &OwnDetails::postCode},
        {cellularEdit, "Cellular:", &OwnDetails::handset},
        {phoneEdit, "Phone:", &OwnDetails::phone},
        {stateEdit, "State:", &OwnDetails::region},
        {cityEdit, "City:", &OwnDetails::city},
        {remarkEdit, "Remark:", &OwnDetails::remark},
        {faxEdit, "Fax:", &OwnDetails::fax},
    };
    for (const auto& f : fields)
        if (!fits(f.edit, f.label, OwnDetails::capacity(f.detail))) return std::nullopt;
    // The birthday is checked only after all widths pass, and its width is not checked here.
    const auto birthday = birthdayForRecord(birthdayEdit->text());
    if (!birthday) {
        // Tab 1 is the "User Details" tab that holds the birthday box.
        detailTabs->setCurrentIndex(1);
        refuse(birthdayEdit, text(keys::kBaddate));
        return std::nullopt;
    }
    OwnDetails details;
    // The values are copied only after every check has passed, through the same table, so a
    // field's check and its copy cannot diverge.
    for (const auto& f : fields) details.*f.detail = f.edit->text();
    details.gender = genderBox->currentText();
    details.birthday = *birthday;
    return details;
}

DetailsDialog::Outcome DetailsDialog::sendDetails() {
    const std::optional<OwnDetails> details = readDetails();
    if (!details) return Outcome::Refused;
    if (m_session.changeDetails(*details)) return Outcome::Sent;
    return writeFailed();
}

void DetailsDialog::ok() {
    // A colleague's dialog, or the own details without the edit right, keep Sent and simply close
    // without sending anything.
    Outcome outcome = Outcome::Sent;
    if (m_use == Use::Password)
        outcome = sendPassword();
    else if (m_use == Use::Own && m_mayEdit)
        outcome = sendDetails();
    if (outcome != Outcome::Refused) accept();  // a failed write has closed the connection and said so
}

}  // namespace kiv::client
