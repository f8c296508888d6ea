#pragma once

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "client/ui/ImageList.h"
#include "common/Rights.h"

class QAction;
class QDBusConnection;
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
class DesktopNotifier;
class LoginDialog;
class OptionsDialog;
class Prompter;
class WindowOpeners;
struct TreeNode;
enum class LoginReason;

// The main window "Kiv Client": page 0 holds the own status (picture and
// status button) and the contact trees on two tabs; page 1 holds only the
// big "Click here to sign in" button. Two menu bars with the same items:
// signedInMenus while signed in, signedOutMenus (nearly everything
// disabled) otherwise.
// Closing hides it into the tray; only the tray's "Exit" ends the program.
// On a desktop without a tray the window is minimised instead, both File
// menus end with "Exit", a click on the window while the alert calls
// shows the hidden conversation, and balloons go to the desktop's
// notification service.
//
// Holds no session logic of its own: it shows what the client's services
// announce through ClientEvents and hands the user's commands to them.
// GUI thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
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
    // Opens the login dialog for `reason` and signs in with what it is given.
    void openLoginDialog(LoginReason reason);
    void signOut();  // "Sign Out"
    void sortByDepartments();
    void sortByPresence();

    // How the login dialog is run; tests replace it to fill and press the
    // dialog instead of waiting for a person. Returns the dialog's result.
    std::function<int(LoginDialog&)> runLoginDialog;
    // How users are chosen in the selection dialog ("Select User"), leaving
    // out `notOffered`: the ticked sign-in names in tree order, nullopt on
    // Cancel. Tests replace it.
    std::function<std::optional<QStringList>(const QStringList& notOffered)> selectUsers;
    // How the options dialog is run (tests replace it).
    std::function<void(OptionsDialog&)> runOptionsDialog;

    // The windows that the conversation, transfer, details, history and
    // call code provide; without them those commands do nothing.
    void setWindowOpeners(WindowOpeners* openers) { m_openers = openers; }

    // The Action and Tools menu commands.
    void sendMessageToSelection();
    void broadcastToSelection();
    void sendFileToSelection();
    void callSelection(bool video);
    void addContacts();
    void showOptions();
    // Makes the pop-up menus act on `index` of `tree` (a right click does
    // this before the menu opens): the user menu for a user node, the group
    // menu for a root. Returns the menu.
    QMenu* prepareContextMenu(QTreeView* tree, const QModelIndex& index);
    // Whether the window stays on top of other windows.
    void setKeepOnTop(bool onTop);
    // A click on the tray icon: while it blinks, the first hidden
    // conversation comes forward; otherwise the main window does.
    void onTrayActivated();
    // Hides the window into the tray when there is one (the way back);
    // minimises it otherwise.
    void hideToTray();
    // Ends the program ("Exit").
    void exitProgram();
    // Where balloons go when there is no tray: the notification service on
    // `bus` (default: the session bus, reached at the first balloon).
    void setNotificationBus(const QDBusConnection& bus);
    bool isBlinking() const { return m_blinkTimer.isActive(); }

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

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // The steps of building the window, in the order the constructor takes them.
    void setUpWindow();  // title, size, and how dialogs are run
    void buildStatusMenus();
    void buildTreeMenus();  // the user and group pop-up menus of the trees
    void buildMenuBars();
    void buildPages();
    QWidget* buildContactsPage();
    QWidget* buildStatusArea(QWidget* page);  // the own picture and the status button
    void buildTreeTabs(QWidget* page);
    QWidget* buildSignInPage();
    void buildTray();
    void applyStartSettings();
    void setUpBlinking();
    void connectEvents();  // what the client's services announce

    MenuBar buildMenuBar(bool signedIn);
    QMenu* buildStatusMenu(const QString& title, QWidget* parent);
    QTreeView* buildTree(QAbstractItemModel* model);
    void showOwnState(const QString& label, const QString& word, bool female);
    void applySignedIn(bool signedIn, bool departments);
    void treeContextMenu(QTreeView* tree, const QPoint& pos);
    void treeDoubleClicked(QTreeView* tree, const QModelIndex& index);
    void showBalloon(const QString& title, const QString& text, bool warning, int seconds);
    void toggleVisible();
    void noRight();
    bool hasRight(common::Right right) const;
    // The node the pop-up menus act on, its user's id, and a root's user ids in tree order.
    TreeNode* menuNode() const;
    QString menuUserId() const;
    QStringList menuGroupIds() const;
    // Display names for a transfer: for each id, the name of every user with that id.
    QStringList namesFor(const QStringList& ids) const;
    void setBlinking(bool on);

    ClientCore& m_core;
    Prompter& m_prompter;
    ImageList m_images;
    std::vector<QMenu*> m_statusMenus;
    std::array<int, 5> m_menuImages{6, 13, 13, 13, 12};
    int m_trayIndex = 3;
    QString m_pictureName;
    QTreeView* m_menuTree = nullptr;  // the tree the last pop-up menu was opened on
    WindowOpeners* m_openers = nullptr;
    QTimer m_blinkTimer;
    int m_blinkFrame = 0;
    bool m_inLoginDialog = false;
    bool m_hasTray = false;                       // the desktop had a tray at creation
    std::unique_ptr<DesktopNotifier> m_notifier;  // without a tray, once needed
};

}  // namespace kiv::client
