/*
 * Builds and runs the client's main window: a stacked widget with the contacts page (index 0) and
 * the sign-in page (index 1), two menu bars with the same items of which only one is shown, four
 * status menus, two tree context menus and an optional tray icon. The window holds no session
 * logic: signals from ClientEvents and TrayAlert decide what it shows, and user commands go to
 * ClientCore's session, settings and contact lists or to WindowOpeners. The constructor's build
 * order matters, because later steps use widgets built by earlier ones. Dialogs run through the
 * replaceable members runLoginDialog, selectUsers and runOptionsDialog. Closing only hides the
 * window unless exitRequested is set.
 */
#include "client/ui/MainWindow.h"

#include <QAbstractProxyModel>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "client/core/ClientCore.h"
#include "client/core/ContactTree.h"
#include "client/core/DesktopNotifier.h"
#include "client/core/OwnStatePictures.h"
#include "client/core/PresenceText.h"
#include "client/ui/Artwork.h"
#include "client/ui/LoginDialog.h"
#include "client/ui/OptionsDialog.h"
#include "client/ui/Prompter.h"
#include "client/ui/UserSelectionDialog.h"
#include "client/ui/WindowOpeners.h"
#include "common/TextKeys.h"

namespace kiv::client {

namespace {

// Items that stay usable while signed out.
bool usableSignedOut(const QString& item) {
    // The check compares English captions, so renaming a caption in buildMenuBar without changing
    // it here leaves that item disabled on the signed-out bar.
    return item == "Sign In" || item == "Close" || item == "Exit" ||
           item == "Audio and Video Tuning Wizard..." || item == "About";
}

// Cuts a text to at most `max` UTF-16 units without splitting a character.
QString cutText(const QString& text, qsizetype max) {
    // Example: with max 63 and a 70-unit text whose unit at index 62 is a high surrogate, n drops
    // from 63 to 62, so the pair is dropped whole rather than cut in half. A max of 0 gives an
    // empty string.
    if (text.size() <= max) return text;
    qsizetype n = max;
    if (n > 0 && text.at(n - 1).isHighSurrogate()) --n;
    return text.left(n);
}

}  // namespace

// m_hasTray is read once here, so a tray that appears later gets no icon.
MainWindow::MainWindow(ClientCore& core, Prompter& prompter, QWidget* parent)
    : QMainWindow(parent),
      m_core(core),
      m_prompter(prompter),
      m_images(core.programFolder()),
      m_hasTray(QSystemTrayIcon::isSystemTrayAvailable()) {
    // Installs the dialog hooks first, so any later step that runs a dialog finds them set.
    setUpWindow();
    // Must come before buildPages, which gives statusMenu to the state button, and before
    // buildTray, which attaches trayMenu.
    buildStatusMenus();
    buildTreeMenus();
    buildMenuBars();
    // Creates the three tree views that applyStartSettings sets fonts on.
    buildPages();
    buildTray();
    applyStartSettings();
    setUpBlinking();
    connectEvents();
    // Runs after connectEvents, so anything the session announces in response reaches the slots
    // connected there.
    m_core.session().setSignedIn(false);
}

MainWindow::~MainWindow() = default;

void MainWindow::setUpWindow() {
    setObjectName("MainWindow");
    setWindowTitle("Kiv Client");
    setMinimumSize(215, 470);
    resize(260, 560);
    // Each default simply runs the dialog modally. selectUsers returns std::nullopt on cancel,
    // otherwise the chosen ids, and never offers the ids in notOffered.
    runLoginDialog = [](LoginDialog& d) { return d.exec(); };
    selectUsers = [this](const QStringList& notOffered) -> std::optional<QStringList> {
        UserSelectionDialog d(m_core.directory(), m_core.texts(), m_core.state().ownId, notOffered, this);
        if (d.exec() != QDialog::Accepted) return std::nullopt;
        return d.selectedIds();
    };
    runOptionsDialog = [](OptionsDialog& d) { d.exec(); };
}

// The status button's menu, and the tray's menu with its own "My Status".
void MainWindow::buildStatusMenus() {
    // Each buildStatusMenu call adds its menu to m_statusMenus, which is how showOwnState reaches
    // this menu, the tray's submenu and the one in each menu bar.
    statusMenu = buildStatusMenu("My Status", this);
    trayMenu = new QMenu(this);
    trayMenu->addAction("Show/Hide", this, &MainWindow::toggleVisible);
    trayMenu->addMenu(buildStatusMenu("My Status", trayMenu));
    trayMenu->addSeparator();
    // exitProgram sets exitRequested first, so closeEvent quits instead of hiding into the tray.
    trayMenu->addAction("Exit", this, &MainWindow::exitProgram);
}

void MainWindow::buildTreeMenus() {
    // The user menu acts on the user of the node it was opened on.
    userMenu = new QMenu(this);
    // Each action reads menuUserId when it is triggered, which resolves the current index that
    // prepareContextMenu set. A node without a user yields an empty id, and then the action does
    // nothing.
    userMenu->addAction("Send an Instant Message...", this, [this] {
        if (m_openers && !menuUserId().isEmpty()) m_openers->openChatWith(menuUserId());
    });
    userMenu->addAction("Send a File or Photo...", this, [this] {
        // Only file sending checks a right here; chats, calls, details and history open without
        // one.
        if (!hasRight(common::Right::SendFiles)) return noRight();
        const QString id = menuUserId();
        if (m_openers && !id.isEmpty()) m_openers->openTransfer({id}, namesFor({id}));
    });
    userMenu->addAction("Start a Voice Conversation...", this, [this] {
        // Passes false as the third argument, where the Action menu's callSelection passes true.
        if (m_openers && !menuUserId().isEmpty()) m_openers->startCall(menuUserId(), false, false);
    });
    userMenu->addAction("Start a Video Conversation...", this, [this] {
        if (m_openers && !menuUserId().isEmpty()) m_openers->startCall(menuUserId(), true, false);
    });
    userMenu->addAction("Show User Details", this, [this] {
        const TreeNode* node = menuNode();
        if (m_openers && node && node->user) m_openers->showUserDetails(*node->user);
    });
    userMenu->addAction("Message History", this, [this] {
        if (m_openers && !menuUserId().isEmpty()) m_openers->showHistory(menuUserId());
    });
    // The action is kept so prepareContextMenu can show it only under some node kinds.
    deleteContactAction =
        userMenu->addAction("Delete My Contact", this, [this] { m_core.contactLists().remove(menuNode()); });
    // The group menu acts on the users under the root it was opened on; it checks no rights.
    departmentMenu = new QMenu(this);
    // Example: a department root with one user opens a one-to-one chat; with three users it opens
    // a group conversation. Unlike sendMessageToSelection, there is no Invite check.
    departmentMenu->addAction("Send an Instant Message...", this, [this] {
        const QStringList ids = menuGroupIds();
        if (m_openers && !ids.isEmpty())
            m_openers->openConversation(ids, ids.size() == 1 ? WindowOpeners::Conversation::OneToOne
                                                             : WindowOpeners::Conversation::Group);
    });
    departmentMenu->addAction("Send a File or Photo...", this, [this] {
        const QStringList ids = menuGroupIds();
        if (m_openers && !ids.isEmpty()) m_openers->openTransfer(ids, namesFor(ids));
    });
    departmentMenu->addAction("Broadcast a Message...", this, [this] {
        const QStringList ids = menuGroupIds();
        if (m_openers && !ids.isEmpty())
            m_openers->openConversation(ids, WindowOpeners::Conversation::Broadcast);
    });
}

// Two menu bars with the same items; the one for the sign-in state shows.
void MainWindow::buildMenuBars() {
    // QMainWindow holds only one menu widget, so both bars are stacked in one container, and
    // applySignedIn shows one and hides the other.
    signedInMenus = buildMenuBar(true);
    signedOutMenus = buildMenuBar(false);
    auto* menus = new QWidget(this);
    auto* menuLayout = new QVBoxLayout(menus);
    menuLayout->setContentsMargins(0, 0, 0, 0);
    menuLayout->setSpacing(0);
    menuLayout->addWidget(signedInMenus.bar);
    menuLayout->addWidget(signedOutMenus.bar);
    setMenuWidget(menus);
}

void MainWindow::buildPages() {
    QWidget* contacts = buildContactsPage();
    QWidget* signIn = buildSignInPage();
    pages = new QStackedWidget(this);
    pages->addWidget(contacts);
    pages->addWidget(signIn);
    // The window starts on the sign-in page; pageRequested and openLoginDialog switch pages later.
    pages->setCurrentIndex(1);
    setCentralWidget(pages);
}

// Page 0: the own status above the trees.
QWidget* MainWindow::buildContactsPage() {
    auto* page = new QWidget(this);
    QWidget* top = buildStatusArea(page);
    buildTreeTabs(page);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(top);
    // A stretch factor of 1 gives the trees all the height the status area does not use.
    layout->addWidget(treeTabs, 1);
    return page;
}

QWidget* MainWindow::buildStatusArea(QWidget* page) {
    auto* top = new QWidget(page);
    top->setObjectName("pnlTop");
    statusPicture = new QLabel(top);
    statusPicture->setFixedSize(32, 32);
    statusPicture->setScaledContents(true);
    nameLabel = new QLabel(top);
    nameLabel->setTextFormat(Qt::PlainText);  // the own name from the directory
    // Never shown; showOwnState measures the label text with its font to size the state button.
    nameLabel->hide();
    stateButton = new QToolButton(top);
    stateButton->setObjectName("stateButton");
    stateButton->setMenu(statusMenu);
    // InstantPopup opens the status menu on the first click, since the button has no action of its
    // own.
    stateButton->setPopupMode(QToolButton::InstantPopup);
    stateButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(6, 6, 6, 6);
    topLayout->addWidget(statusPicture);
    topLayout->addWidget(stateButton);
    topLayout->addStretch();
    return top;
}

void MainWindow::buildTreeTabs(QWidget* page) {
    Directory& dir = m_core.directory();
    // buildTree gives each view its own image proxy over the directory's model.
    personalView = buildTree(dir.personalTree());
    departmentView = buildTree(dir.departmentTree());
    presenceView = buildTree(dir.presenceTree());
    personalView->setObjectName("personalView");
    departmentView->setObjectName("departmentView");
    presenceView->setObjectName("presenceView");
    contactsTab = new QWidget;
    auto* l1 = new QVBoxLayout(contactsTab);
    l1->setContentsMargins(0, 0, 0, 0);
    l1->addWidget(personalView);
    directoryTab = new QWidget;
    auto* l2 = new QVBoxLayout(directoryTab);
    l2->setContentsMargins(0, 0, 0, 0);
    l2->addWidget(departmentView);
    l2->addWidget(presenceView);
    // The directory tab holds both views, but only one is visible at a time; sortByDepartments and
    // sortByPresence swap them.
    presenceView->hide();
    treeTabs = new QTabWidget(page);
    // The tabs show icons only. Their captions live in tooltips, and showOwnState replaces both
    // icons later.
    treeTabs->setTabPosition(QTabWidget::West);
    treeTabs->addTab(contactsTab, m_images.icon(5), "");
    treeTabs->addTab(directoryTab, m_images.icon(5), "");
    treeTabs->setTabToolTip(0, m_core.text(keys::kMyContact));
    treeTabs->setTabToolTip(1, m_core.text(keys::kOnline) + "/" + m_core.text(keys::kOffline));
    treeTabs->setIconSize(QSize(16, 16));
}

// Page 1: only the sign-in button.
QWidget* MainWindow::buildSignInPage() {
    auto* page = new QWidget(this);
    signInButton = new QPushButton(m_core.text(keys::kLog), page);
    signInButton->setObjectName("signInButton");
    signInButton->setFlat(true);
    signInButton->setCursor(Qt::PointingHandCursor);
    QFont f = signInButton->font();
    f.setUnderline(true);
    f.setPointSize(f.pointSize() + 2);
    signInButton->setFont(f);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    layout->addWidget(signInButton, 0, Qt::AlignHCenter);
    layout->addStretch();
    // Each click goes through openLoginDialog, which ignores the click while a login dialog is
    // already open.
    connect(signInButton, &QPushButton::clicked, this, [this] { openLoginDialog(LoginReason::Asked); });
    return page;
}

// The tray icon where the desktop has a tray, and the window's icon.
void MainWindow::buildTray() {
    // Without a tray, trayIcon stays null, and every later use checks it.
    if (m_hasTray) {
        trayIcon = new QSystemTrayIcon(m_images.trayIcon(3), this);
        trayIcon->setToolTip("Kiv Client");
        trayIcon->setContextMenu(trayMenu);
        connect(trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            // Only a single click (Trigger) or a double click react; the context-menu request
            // opens trayMenu instead.
            if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger) onTrayActivated();
        });
        trayIcon->show();
    }
    // Tray picture 0 serves as the window icon until showOwnState sets one from the own state.
    setWindowIcon(m_images.trayIcon(0));
}

// Window creation: the language font for the trees, "TOPWIN".
void MainWindow::applyStartSettings() {
    // Family and size come from the language texts, so each language can pick a font that shows
    // its script.
    QFont treeFont(m_core.text(keys::kFont), m_core.text(keys::kFontsize).toInt());
    for (QTreeView* t : {personalView, departmentView, presenceView}) t->setFont(treeFont);
    // Reads the flag without a user id; applySignedIn later replaces it with the signed-in user's
    // own value.
    if (m_core.settings().flag(settings::kKeepOnTop)) setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void MainWindow::setUpBlinking() {
    m_blinkTimer.setInterval(500);
    connect(&m_blinkTimer, &QTimer::timeout, this, [this] {
        // The frame counter wraps with the modulo, cycling 0 to kBlinkPictureCount − 1. Without a
        // tray icon the timer still runs but has no visible effect.
        if (trayIcon) trayIcon->setIcon(m_images.blinkPicture(m_blinkFrame++ % artwork::kBlinkPictureCount));
    });
}

QMenu* MainWindow::buildStatusMenu(const QString& title, QWidget* parent) {
    auto* menu = new QMenu(title, parent);
    // Actions follow the order of kChoosablePresences, and showOwnState sets icons on the first
    // five by position. The handler passes the shown word, not the enum value.
    for (Presence state : common::kChoosablePresences) {
        const QString word = presenceText(state);
        menu->addAction(word, this, [this, word] { m_core.session().chooseOwnState(word); });
    }
    m_statusMenus.push_back(menu);
    return menu;
}

MainWindow::MenuBar MainWindow::buildMenuBar(bool signedIn) {
    MenuBar mb;
    mb.bar = new QMenuBar;
    // A native menu bar would leave the window, and the two bars could no longer be swapped inside
    // the layout.
    mb.bar->setNativeMenuBar(false);
    mb.bar->setObjectName(signedIn ? "signedInMenus" : "signedOutMenus");
    // Enabled rule: on the signed-in bar every item except "Sign In", on the signed-out bar only
    // the usableSignedOut captions. Items are stored by caption, so a repeated caption would
    // replace the earlier entry.
    const auto add = [&](QMenu* menu, const QString& caption, std::function<void()> handler = {}) {
        QAction* a = menu->addAction(caption);
        if (handler) connect(a, &QAction::triggered, this, handler);
        a->setEnabled(signedIn ? caption != "Sign In" : usableSignedOut(caption));
        mb.items[caption] = a;
        return a;
    };
    QMenu* file = mb.bar->addMenu("File");
    add(file, "Sign In", [this] { openLoginDialog(LoginReason::Asked); });
    add(file, "Sign Out", [this] { signOut(); });
    QMenu* status = buildStatusMenu("My Status", file);
    file->addMenu(status);
    // Submenus do not go through add, so their enabled state and their entry in items are set by
    // hand here and for "Sort Contact By".
    status->menuAction()->setEnabled(signedIn);
    mb.items["My Status"] = status->menuAction();
    add(file, "Change Password", [this] {
        if (m_openers) m_openers->changePassword();
    });
    add(file, "View Change My Details", [this] {
        const User* own = m_core.directory().findUser(m_core.state().ownId);
        if (m_openers && own) m_openers->showOwnDetails(*own, hasRight(common::Right::EditOwnDetails));
    });
    file->addSeparator();
    add(file, "Close", [this] { hideToTray(); });
    // Without a tray its menu's "Exit" cannot be reached.
    if (!m_hasTray) add(file, "Exit", [this] { exitProgram(); });
    QMenu* action = mb.bar->addMenu("Action");
    add(action, "Send an Instant Message...", [this] { sendMessageToSelection(); });
    add(action, "Send a File or Photo...", [this] { sendFileToSelection(); });
    add(action, "Start a Voice Conversation...", [this] { callSelection(false); });
    add(action, "Start a Video Conversation...", [this] { callSelection(true); });
    add(action, "Broadcast a Message...", [this] { broadcastToSelection(); });
    QMenu* tools = mb.bar->addMenu("Tools");
    add(tools, "Add My Contact", [this] { addContacts(); });
    QMenu* sort = tools->addMenu("Sort Contact By");
    sort->setEnabled(signedIn);
    mb.items["Sort Contact By"] = sort->menuAction();
    QAction* byDept = add(sort, "Departments", [this] { sortByDepartments(); });
    QAction* byOnline = add(sort, "Online/Offline", [this] { sortByPresence(); });
    // The two items are not in an exclusive group; sortByDepartments and sortByPresence set both
    // check marks in both bars themselves.
    byDept->setCheckable(true);
    byOnline->setCheckable(true);
    byDept->setChecked(true);
    add(tools, "Message History", [this] {
        // An empty id asks for the history without a chosen user.
        if (m_openers) m_openers->showHistory(QString());
    });
    add(tools, "Audio and Video Tuning Wizard...", [this] {
        if (m_openers) m_openers->runTuningWizard();
    });
    add(tools, "Options", [this] { showOptions(); });
    QMenu* help = mb.bar->addMenu("Help");
    add(help, "About",
        [this] { m_prompter.show(this, MessageKind::Information, "Kiv Client\nVersion 5.03"); });
    return mb;
}

QTreeView* MainWindow::buildTree(QAbstractItemModel* model) {
    auto* view = new QTreeView;
    // menuNode depends on this proxy sitting directly over the ContactTree to map the view's index
    // back to a node.
    auto* proxy = new TreeImageProxy(m_images, view);
    proxy->setSourceModel(model);
    view->setModel(proxy);
    view->setHeaderHidden(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setIconSize(QSize(16, 16));
    view->setExpandsOnDoubleClick(true);
    // Each lambda captures its view, so the shared handlers know which tree raised the event.
    connect(view, &QTreeView::customContextMenuRequested, this,
            [this, view](const QPoint& pos) { treeContextMenu(view, pos); });
    connect(view, &QTreeView::doubleClicked, this,
            [this, view](const QModelIndex& i) { treeDoubleClicked(view, i); });
    return view;
}

void MainWindow::connectEvents() {
    ClientEvents& ev = m_core.events();
    connect(&ev, &ClientEvents::loginButtonChanged, this, [this](const QString& caption, bool enabled) {
        signInButton->setText(caption);
        signInButton->setEnabled(enabled);
    });
    // The index is used as given: 0 is the contacts page and 1 is the sign-in page.
    connect(&ev, &ClientEvents::pageRequested, this, [this](int page) { pages->setCurrentIndex(page); });
    // "Start minimized": into the tray, or onto the task bar when there is no tray.
    connect(&ev, &ClientEvents::hideMainWindowRequested, this, &MainWindow::hideToTray);
    // Boxes that records cause never hold back the records behind them.
    connect(&ev, &ClientEvents::messageBox, this,
            [this](MessageKind kind, const QString& text) { m_prompter.notify(this, kind, text); });
    connect(&ev, &ClientEvents::balloon, this,
            [this](const QString& title, const QString& text, BalloonIcon icon, int seconds) {
                showBalloon(title, text, icon == BalloonIcon::Warning, seconds);
            });
    connect(&ev, &ClientEvents::signedInChanged, this, &MainWindow::applySignedIn);
    connect(&ev, &ClientEvents::ownStateShown, this, &MainWindow::showOwnState);
    TrayAlert& alert = m_core.trayAlert();
    connect(&alert, &TrayAlert::blinkingChanged, this, &MainWindow::setBlinking);
    // QApplication::alert without a duration flashes the window's task bar entry until it is
    // activated.
    connect(&alert, &TrayAlert::flashRequested, this, [this](bool on) {
        if (on) QApplication::alert(this);
    });
    // Shows the error and then reopens the login dialog, with a reason that tells the dialog why
    // it reopened.
    connect(&ev, &ClientEvents::connectFailed, this, [this](const QString&) {
        m_prompter.show(this, MessageKind::Error,
                        m_core.text(keys::kCntfail) + "\r\n\r\n" + m_core.text(keys::kChkset));
        openLoginDialog(LoginReason::ConnectFailed);
    });
}

int MainWindow::currentPage() const {
    return pages->currentIndex();
}

QMenuBar* MainWindow::activeMenuBar() const {
    // isVisibleTo checks the bar relative to this window, so the answer stays right while the
    // window is hidden in the tray.
    return signedInMenus.bar->isVisibleTo(this) ? signedInMenus.bar : signedOutMenus.bar;
}

void MainWindow::autoSignIn() {
    ClientSettings& st = m_core.settings();
    const QString user = st.value(settings::kLastUser);
    // Both flags are read for the last user; either one off means the window waits for a click.
    if (st.flag(settings::kAutoSignIn, user) && st.flag(settings::kRememberPassword, user))
        openLoginDialog(LoginReason::AutoSignIn);
}

void MainWindow::openLoginDialog(LoginReason reason) {
    // exec runs a nested event loop in which signals such as connectFailed, or another sign-in
    // click, can arrive. The flag makes those calls return at once instead of opening a second
    // dialog.
    if (m_inLoginDialog) return;
    // Before the dialog every open window is disposed, the connection is stopped and the sign-in
    // page is shown, whatever the reason was.
    m_core.windows().disposeAll();
    m_core.session().stopConnection();
    pages->setCurrentIndex(1);
    signInButton->setEnabled(false);
    LoginDialog dialog(m_core.settings(), m_core.texts(), m_prompter, reason, this);
    m_inLoginDialog = true;
    const int result = runLoginDialog(dialog);
    // Cleared whatever the result, so the next request can open the dialog again.
    m_inLoginDialog = false;
    // On cancel, the button gets its normal caption back and is enabled; the window stays on the
    // sign-in page.
    if (result != QDialog::Accepted) {
        signInButton->setText(m_core.text(keys::kLog));
        signInButton->setEnabled(true);
        return;
    }
    // On acceptance the button stays disabled with the signing caption; only the
    // loginButtonChanged handler or a later openLoginDialog enables it again.
    signInButton->setText(m_core.text(keys::kSigning));
    m_core.session().signIn(dialog.userId(), dialog.password(), dialog.endpoint());
}

void MainWindow::signOut() {
    m_core.session().stopConnection();
    m_core.windows().disposeAll();
    pages->setCurrentIndex(1);
    // openLoginDialog repeats the stop and dispose steps, which is harmless after the ones above.
    openLoginDialog(LoginReason::SignedOut);
}

void MainWindow::sortByDepartments() {
    departmentView->show();
    presenceView->hide();
    // Both bars are updated, so the check marks stay right whichever bar becomes visible.
    for (MenuBar* mb : {&signedInMenus, &signedOutMenus}) {
        mb->items["Departments"]->setChecked(true);
        mb->items["Online/Offline"]->setChecked(false);
    }
    // The choice is remembered for the next sign-in; a store that cannot
    // take it leaves the trees as chosen.
    m_core.faults().guard("storing the tree order", [this] {
        // Stored under the own id, so each user's choice is separate; applySignedIn reads it back
        // through its departments argument.
        m_core.settings().setFlag(settings::kSortByDepartment, true, m_core.state().ownId);
    });
}

void MainWindow::sortByPresence() {
    presenceView->show();
    departmentView->hide();
    // Unlike sortByDepartments, this also brings the directory tab to the front.
    treeTabs->setCurrentWidget(directoryTab);
    for (MenuBar* mb : {&signedInMenus, &signedOutMenus}) {
        mb->items["Online/Offline"]->setChecked(true);
        mb->items["Departments"]->setChecked(false);
    }
    // The choice is remembered for the next sign-in; a store that cannot
    // take it leaves the trees as chosen.
    m_core.faults().guard("storing the tree order", [this] {
        m_core.settings().setFlag(settings::kSortByDepartment, false, m_core.state().ownId);
    });
}

void MainWindow::applySignedIn(bool signedIn, bool departments) {
    signedInMenus.bar->setVisible(signedIn);
    signedOutMenus.bar->setVisible(!signedIn);
    // Signing out only swaps the bars; the trees, sort order and stay-on-top state stay as they
    // were.
    if (!signedIn) return;
    for (QTreeView* t : {departmentView, presenceView, personalView}) t->expandAll();
    // expandAll runs first, so the view shown after sorting is already open.
    departments ? sortByDepartments() : sortByPresence();
    // The user's own choice, saved by the options dialog, from now on.
    setKeepOnTop(m_core.settings().flag(settings::kKeepOnTop, m_core.state().ownId));
}

bool MainWindow::hasRight(common::Right right) const {
    return m_core.state().hasRight(right);
}

void MainWindow::noRight() {
    m_prompter.show(this, MessageKind::Warning, m_core.text(keys::kNoright));
}

void MainWindow::sendMessageToSelection() {
    // Cancel or an empty choice does nothing. More than one user needs the Invite right; example:
    // three ids with Invite open a group conversation, one id opens a one-to-one chat.
    const auto ids = selectUsers({});
    if (!ids || ids->isEmpty()) return;
    if (ids->size() > 1 && !hasRight(common::Right::Invite)) return noRight();
    if (m_openers)
        m_openers->openConversation(*ids, ids->size() == 1 ? WindowOpeners::Conversation::OneToOne
                                                           : WindowOpeners::Conversation::Group);
}

void MainWindow::broadcastToSelection() {
    // The right is checked before the dialog opens, so a user without it never picks anyone.
    if (!hasRight(common::Right::Broadcast)) return noRight();
    const auto ids = selectUsers({});
    if (ids && !ids->isEmpty() && m_openers)
        m_openers->openConversation(*ids, WindowOpeners::Conversation::Broadcast);
}

void MainWindow::sendFileToSelection() {
    if (!hasRight(common::Right::SendFiles)) return noRight();
    const auto ids = selectUsers({});
    if (ids && !ids->isEmpty() && m_openers) m_openers->openTransfer(*ids, namesFor(*ids));
}

// Calls take exactly one user: picking two shows the kOne warning and starts nothing. No right is
// checked.
void MainWindow::callSelection(bool video) {
    const auto ids = selectUsers({});
    if (!ids || ids->isEmpty()) return;
    if (ids->size() > 1) {
        m_prompter.show(this, MessageKind::Warning, m_core.text(keys::kOne));
        return;
    }
    if (m_openers) m_openers->startCall(ids->first(), video, true);
}

void MainWindow::addContacts() {
    if (!m_core.state().signedIn) return;
    // Current permanent contacts are passed as not offered, so they cannot be chosen twice. Any
    // result other than a cancel, even an empty list, is passed on to addAlways.
    const auto ids = selectUsers(m_core.directory().alwaysContacts());
    if (ids) m_core.contactLists().addAlways(*ids);
}

void MainWindow::showOptions() {
    OptionsDialog d(m_core.settings(), m_core.texts(), m_core.state().ownId, m_core.programFolder(), this);
    // The connection lasts only as long as the local dialog, so a choice applies at once while the
    // dialog is open.
    connect(&d, &OptionsDialog::keepOnTopChosen, this, &MainWindow::setKeepOnTop);
    runOptionsDialog(d);
}

void MainWindow::setKeepOnTop(bool onTop) {
    // With no change it returns early, because setting the flag hides the window and would make it
    // flicker.
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop) return;
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);  // hides the window
    // Shown again only if it was visible, so a window hidden in the tray stays hidden.
    if (visible) show();
}

// Names follow the order of ids. An id with no user adds no name, so the list can be shorter than
// ids; two users sharing an id both add their names.
QStringList MainWindow::namesFor(const QStringList& ids) const {
    QStringList names;
    for (const QString& id : ids)
        for (const auto& u : m_core.directory().users())
            if (u->id == id) names << u->name;
    return names;
}

TreeNode* MainWindow::menuNode() const {
    // Null until a context menu has been opened; double clicks never set m_menuTree.
    if (!m_menuTree) return nullptr;
    const auto* proxy = qobject_cast<const QAbstractProxyModel*>(m_menuTree->model());
    const auto* tree = proxy ? qobject_cast<const ContactTree*>(proxy->sourceModel()) : nullptr;
    if (!tree) return nullptr;
    // Resolves the view's current index, which prepareContextMenu set to the clicked row just
    // before showing the menu.
    return tree->nodeAt(proxy->mapToSource(m_menuTree->currentIndex()));
}

QString MainWindow::menuUserId() const {
    const TreeNode* node = menuNode();
    return node && node->user ? node->user->id : QString();
}

QStringList MainWindow::menuGroupIds() const {
    QStringList ids;
    const TreeNode* node = menuNode();
    // Only roots count, and only their direct children that carry a user; deeper groups are not
    // gathered. Any other node gives an empty list.
    if (!node || !node->isRoot()) return ids;
    for (const auto& child : node->children)
        if (child->user) ids << child->user->id;
    return ids;
}

void MainWindow::showOwnState(const QString& label, const QString& word, bool female) {
    nameLabel->setText(label);
    stateButton->setText(label);
    // Example: a label 120 pixels wide sets a minimum width of 150, so the text is not cut.
    stateButton->setMinimumWidth(nameLabel->fontMetrics().horizontalAdvance(label) + 30);
    const OwnStatePictures p = ownStatePictures(word, female);
    // Kept for statusMenuImages; m_trayIndex below is also what setBlinking restores when blinking
    // stops.
    m_menuImages = p.menuImages;
    for (QMenu* menu : m_statusMenus) {
        const auto actions = menu->actions();
        // Icons go to the first five actions of each registered status menu by position, bounded
        // by the menu's size.
        for (int i = 0; i < 5 && i < actions.size(); ++i)
            actions[i]->setIcon(m_images.icon(m_menuImages[static_cast<std::size_t>(i)]));
    }
    m_trayIndex = p.trayIcon;
    m_pictureName = p.picture;
    statusPicture->setPixmap(m_images.statusPicture(p.picture));
    treeTabs->setTabIcon(0, m_images.icon(p.activeTabImage));
    treeTabs->setTabIcon(1, m_images.icon(p.allTabImage));
    if (trayIcon) trayIcon->setIcon(m_images.trayIcon(p.trayIcon));
    setWindowIcon(m_images.trayIcon(p.trayIcon));
}

QMenu* MainWindow::prepareContextMenu(QTreeView* tree, const QModelIndex& index) {
    // A click on empty space gives an invalid index, and then no menu opens.
    if (!index.isValid()) return nullptr;
    // Making the clicked row current is what lets menuNode find it later, when an action runs.
    tree->setCurrentIndex(index);
    m_menuTree = tree;
    // Top-level rows get the department menu; all deeper rows get the user menu.
    if (!index.parent().isValid()) return departmentMenu;
    const int kind = index.parent().data(ContactTree::NodeKindRole).toInt();
    // "Delete My Contact" shows only when the parent row's kind is MyContacts or Recent, read
    // through the proxy from NodeKindRole.
    deleteContactAction->setVisible(kind == static_cast<int>(NodeKind::MyContacts) ||
                                    kind == static_cast<int>(NodeKind::Recent));
    return userMenu;
}

void MainWindow::treeContextMenu(QTreeView* tree, const QPoint& pos) {
    // indexAt works in viewport coordinates, so the point is mapped from the viewport to place the
    // menu under the cursor.
    if (QMenu* menu = prepareContextMenu(tree, tree->indexAt(pos)))
        menu->popup(tree->viewport()->mapToGlobal(pos));
}

void MainWindow::treeDoubleClicked(QTreeView*, const QModelIndex& index) {
    // Empty space and top-level rows open nothing here; setExpandsOnDoubleClick handles opening
    // and closing those rows.
    if (!index.isValid() || !index.parent().isValid()) return;
    if (m_openers) m_openers->openChatWith(index.data(ContactTree::UserIdRole).toString());
}

void MainWindow::showBalloon(const QString& title, const QString& text, bool warning, int seconds) {
    if (trayIcon) {
        // Titles are cut to 63 UTF-16 units and texts to 255; seconds become milliseconds.
        trayIcon->showMessage(cutText(title, 63), cutText(text, 255),
                              warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                              seconds * 1000);
        // The tray's own balloon reads its title as markup when it looks
        // like some; balloons name senders and reasons as they came.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("QBalloonTip"))
                for (QLabel* label : w->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
        return;
    }
    // Without a tray, balloons go to a DesktopNotifier created at first use on the session bus,
    // unless setNotificationBus set another bus earlier.
    if (!m_notifier) setNotificationBus(QDBusConnection::sessionBus());
    m_notifier->notify(cutText(title, 63), cutText(text, 255), warning, seconds);
}

void MainWindow::setNotificationBus(const QDBusConnection& bus) {
    m_notifier = std::make_unique<DesktopNotifier>(bus);
}

void MainWindow::setBlinking(bool on) {
    if (on) {
        // Each blink starts from the first picture.
        m_blinkFrame = 0;
        m_blinkTimer.start();
        return;
    }
    m_blinkTimer.stop();
    // Restores the icon for the own state last set by showOwnState (index 3 before any state is
    // shown).
    if (trayIcon) trayIcon->setIcon(m_images.trayIcon(m_trayIndex));
}

void MainWindow::onTrayActivated() {
    TrayAlert& alert = m_core.trayAlert();
    // While the alert blinks, a click answers the alert instead of showing the window.
    if (alert.isBlinking()) {
        alert.acknowledge();
        // The own presence is shown (and, while signed in, announced) again.
        if (m_core.state().signedIn) m_core.session().setOwnState(m_core.state().ownState);
        return;
    }
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::hideToTray() {
    // Checks the tray again at call time, since a tray present at start can go away later.
    if (trayIcon && QSystemTrayIcon::isSystemTrayAvailable())
        hide();
    else
        showMinimized();  // no tray to come back from: the task bar is the way back
}

void MainWindow::exitProgram() {
    exitRequested = true;
    // close goes through closeEvent, which quits because the flag is set.
    close();
}

void MainWindow::toggleVisible() {
    if (isVisible()) {
        hide();
    } else {
        showNormal();
        raise();
        activateWindow();
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (exitRequested) {
        event->accept();
        QApplication::quit();
        return;
    }
    // Any other close, such as the title bar button or "Close", keeps the program running hidden.
    event->ignore();
    hideToTray();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Without a tray icon to click, the flashing task bar entry is how the
    // alert calls: coming to the window answers it.
    if (event->type() == QEvent::ActivationChange && !trayIcon && isActiveWindow() &&
        m_core.trayAlert().isBlinking())
        QTimer::singleShot(0, this, [this] {
            if (m_core.trayAlert().isBlinking()) onTrayActivated();
        });
    // With a tray, minimizing becomes hiding: the minimized state is cleared so a later show from
    // the tray restores the window in normal size.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && trayIcon &&
        QSystemTrayIcon::isSystemTrayAvailable())
        QTimer::singleShot(0, this, [this] {
            setWindowState(windowState() & ~Qt::WindowMinimized);
            hide();
        });
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Runs on every show, including each return from the tray, not only the first.
    m_core.session().startKeepAlive();
    m_core.trayAlert().start();
}

}  // namespace kiv::client
