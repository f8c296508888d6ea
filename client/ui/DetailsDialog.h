#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/CodePage.h"
#include "common/TextKeys.h"
#include "common/Translations.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabWidget;

namespace kiv::client {

class ClientSession;
class Prompter;
struct OwnDetails;
struct User;

// The dialog "User Details" in its three uses: a colleague's details, read
// only; the own details, which the user may change and send as "chginfo"
// when he holds right 7; and the password page ("Change Password"), which
// sends "chgpass". The server's echo is handled by ClientSession.
//
// Before anything is sent the dialog refuses, with a box and the focus on
// the box at fault: a wrong old password (the three boxes are emptied), two
// new passwords that differ, a new password longer than a sign-in accepts,
// a value longer than its field in the record, a birthday that is not a
// date. A record that cannot be written closes the connection and shows
// keys::kUpdatefail. GUI thread only.
class DetailsDialog : public QDialog {
    Q_OBJECT
  public:
    enum class Use { Colleague, Own, Password };

    // `user` is shown for Colleague and Own (null for Password). `mayEdit`:
    // the own details may be sent (right 7).
    DetailsDialog(Use use, const User* user, bool mayEdit, ClientSession& session,
                  const common::CodePage& codePage, const common::Translations& texts, Prompter& prompter,
                  QWidget* parent = nullptr);

    // OK: checks, sends what the use sends, and closes (except after a refusal).
    void ok();

    // The components, by their names.
    QStackedWidget* pages;
    QTabWidget* detailTabs;
    QLineEdit* userNameEdit;
    QLineEdit* departmentEdit;
    QLineEdit* firstNameEdit;
    QLineEdit* lastNameEdit;
    QComboBox* genderBox;
    QLineEdit* genderEdit;
    QLineEdit* remarkEdit;
    QLineEdit* jobTitleEdit;
    QLineEdit* stateEdit;
    QLineEdit* postCodeEdit;
    QLineEdit* cellularEdit;
    QLineEdit* cityEdit;
    QLineEdit* addressEdit;
    QLineEdit* phoneEdit;
    QLineEdit* faxEdit;
    QLineEdit* emailEdit;
    QLineEdit* birthdayEdit;
    QLineEdit* oldPasswordEdit;
    QLineEdit* newPasswordEdit;
    QLineEdit* newPasswordAgainEdit;
    QPushButton* okButton;
    QPushButton* cancelButton;

  private:
    enum class Outcome { Sent, Refused, Failed };

    // The steps of building the dialog, in the order the constructor takes them.
    QWidget* buildDetailsPage();
    QWidget* buildGeneralTab();
    QWidget* buildMoreTab();
    QWidget* buildPasswordPage();
    void layOut(QWidget* detailsPage, QWidget* passwordPage);
    void setUpPasswordUse();
    // The details page for a colleague (all read only) or for the own details.
    void setUpDetailsUse(const User* user);
    void showUser(const User& user);

    // The password page's checks; false after a refusal.
    bool checkPassword();
    // The own details as typed, checked against the record; nullopt after a refusal.
    std::optional<OwnDetails> readDetails();
    Outcome sendPassword();
    Outcome sendDetails();
    // A record could not be written: the connection goes, the user is told.
    Outcome writeFailed();
    // True when `edit`'s text fits `width` bytes on the wire; refuses otherwise.
    bool fits(QLineEdit* edit, const QString& label, int width);
    void refuse(QWidget* focus, const QString& text);
    QString text(common::TextKey key) const;

    Use m_use;
    bool m_mayEdit;
    ClientSession& m_session;
    const common::CodePage& m_codePage;
    const common::Translations& m_texts;
    Prompter& m_prompter;
};

// The date a birthday box holds (year-month-day with "-", "/" or ".",
// month/day/year, day.month.year), written as the server reads it
// ("yyyy-MM-dd"); empty for an empty box; nullopt when it is not a date.
std::optional<QString> birthdayForRecord(const QString& typed);

}  // namespace kiv::client
