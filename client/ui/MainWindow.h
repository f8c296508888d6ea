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

class ClientCore;
class LoginDialog;
class Prompter;

// The main window "Kiv Client": page 0 holds the own status (picture and
// status button) and the contact trees on two tabs; page 1 holds only the
// big "Click here to sign in" button. Two menu bars with the same items:
// signedInMenus while signed in, signedOutMenus (nearly everything
// disabled) otherwise.
// Closing hides it into the tray; only the tray's "Exit" ends the program.
//
// Holds no session logic of its own: it shows what the client's services
// announce through ClientEvents and hands the user's commands to them.
// GUI thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // Why openLoginDialog runs (the login dialog's tag follows from it).
    enum class Sender { None, SignOutItem, Self, Button };

    // The items of one menu bar, by handler name.
    struct MenuBar {
        QMenuBar* bar = nullptr;
        std::map<QString, QAction*> items;  // "Sign In", "Sign Out", "Online"... by English caption
    };

    MainWindow(ClientCore& core, Prompter& prompter, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The automatic sign-in at start: the last user with "AUTOLOG" and
    // "REMPASSWD" both on signs in without a click.
    void autoSignIn();
    void openLoginDialog(Sender sender);
    void signOut();  // "Sign Out"
    void sortByDepartments();
    void sortByPresence();

    // How the login dialog is run; tests replace it to fill and press the
    // dialog instead of waiting for a person. Returns the dialog's result.
    std::function<int(LoginDialog&)> runLoginDialog;

    int currentPage() const;
    bool exitRequested = false;

    // Components, by their names.
    QStackedWidget* pages;
    QPushButton* signInButton;
    QLabel* statusPicture;
    QLabel* nameLabel;
    QToolButton* stateButton;
    QTabWidget* treeTabs;
    QWidget* contactsTab;
    QWidget* directoryTab;
    QTreeView* personalView;
    QTreeView* departmentView;
    QTreeView* presenceView;
    QMenu* statusMenu;
    QMenu* trayMenu;
    QMenu* userMenu;
    QMenu* departmentMenu;
    QAction* deleteContactAction;  // "Delete My Contact" in userMenu
    QSystemTrayIcon* trayIcon = nullptr;
    MenuBar signedInMenus;
    MenuBar signedOutMenus;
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
    void connectEvents();
    void showOwnState(const QString& label, const QString& word, bool female);
    void applySignedIn(bool signedIn, bool departments);
    void treeContextMenu(QTreeView* tree, const QPoint& pos);
    void treeDoubleClicked(QTreeView* tree, const QModelIndex& index);
    void showBalloon(const QString& title, const QString& text, bool warning, int seconds);
    void toggleVisible();

    ClientCore& m_core;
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
