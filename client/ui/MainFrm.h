#pragma once

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <map>

#include "client/ui/ImageList.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QStackedWidget;
class QSystemTrayIcon;
class QTabWidget;
class QToolButton;
class QTreeView;

namespace kiv::client {

class TdmMain;
class TfrmLog;
class Prompter;

// The main window "Kiv Client": page 0 holds the own status (picture and
// status button) and the contact trees on two tabs; page 1 holds only the
// big "Click here to sign in" button. Two menu bars with the same items:
// mnMain1 while signed in, mnMain2 (nearly everything disabled) otherwise.
// Closing hides it into the tray; only the tray's "Exit" ends the program.
//
// Holds no session logic of its own: it shows what TdmMain announces and
// hands the user's commands to it. GUI thread only.
class TfrmMain : public QMainWindow {
    Q_OBJECT
  public:
    // Why btnLoginClick runs (the login dialog's Tag follows from it).
    enum class Sender { None, SignOutItem, Self, Button };

    // The items of one menu bar, by handler name.
    struct MenuBar {
        QMenuBar* bar = nullptr;
        std::map<QString, QAction*> items;  // "Sign In", "Sign Out", "Online"... by English caption
    };

    TfrmMain(TdmMain& dm, Prompter& prompter, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The automatic sign-in at start: the last user with "AUTOLOG" and
    // "REMPASSWD" both on signs in without a click.
    void AutoSignIn();
    void btnLoginClick(Sender sender);
    void N11Click();  // "Sign Out"
    void nSortGroupClick();
    void nSortOnlineClick();

    // How the login dialog is run; tests replace it to fill and press the
    // dialog instead of waiting for a person. Returns the dialog's result.
    std::function<int(TfrmLog&)> runLoginDialog;

    int CurrentPage() const;
    bool ExitRequested = false;

    // Components, by their names.
    QStackedWidget* pcMain;
    QPushButton* btnLogin;
    QLabel* imStatus;
    QLabel* lbName;
    QToolButton* btnState;
    QTabWidget* pcTrees;
    QWidget* tsActive;
    QWidget* tsAll;
    QTreeView* tvMyGroup;
    QTreeView* tvAll;
    QTreeView* tvActive;
    QMenu* ppmStatus;
    QMenu* ppmTray;
    QMenu* ppmUser;
    QMenu* ppmDept;
    QAction* nDel;  // "Delete My Contact" in ppmUser
    QSystemTrayIcon* CoolTrayIcon1 = nullptr;
    MenuBar mnMain1;
    MenuBar mnMain2;
    QMenuBar* activeMenuBar() const;
    // The status menus' item images, in the order Online, Busy, Away, N/A, Invisible.
    std::array<int, 5> statusMenuImages() const { return m_menuImages; }
    int trayIconIndex() const { return m_trayIndex; }
    QString statusPictureName() const { return m_pictureName; }

  signals:
    // A double click on a user node: the conversation code opens the window.
    void openChatRequested(const QString& userId);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    MenuBar buildMenuBar(bool signedIn);
    QMenu* buildStatusMenu(const QString& title, QWidget* parent);
    QTreeView* buildTree(QAbstractItemModel* model);
    void connectDataModule();
    void showOwnState(const QString& label, const QString& word, bool female);
    void applySignedIn(bool signedIn, bool departments);
    void treeContextMenu(QTreeView* tree, const QPoint& pos);
    void treeDoubleClicked(QTreeView* tree, const QModelIndex& index);
    void showBalloon(const QString& title, const QString& text, bool warning, int seconds);
    void toggleVisible();

    TdmMain& m_dm;
    Prompter& m_prompter;
    ImageList m_images;
    std::vector<QMenu*> m_statusMenus;
    std::array<int, 5> m_menuImages{6, 13, 13, 13, 12};
    int m_trayIndex = 3;
    QString m_pictureName;
    QTreeView* m_menuTree = nullptr;  // the tree the last pop-up menu was opened on
    bool m_inLoginDialog = false;
};

}  // namespace kiv::client
