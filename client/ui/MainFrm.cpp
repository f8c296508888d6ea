/*
 * Builds the main window around TdmMain (m_dm). A stack holds the own status and contact trees on
 * page 0 and a sign-in button on page 1. There are two matching menu bars, one for signed in and
 * one for signed out, plus status menus, contact pop-up menus and, when available, a tray icon.
 * TdmMain drives the window through the signals wired in connectDataModule, while menu, tray and
 * button handlers call back into it. Signing in always goes through btnLoginClick, which runs the
 * login dialog modally and hands the chosen endpoint to TdmMain::SignIn. Closing only hides the
 * window unless the tray's Exit set ExitRequested.
 */
#include "client/ui/MainFrm.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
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

#include "client/core/ContactTree.h"
#include "client/core/OwnStatePictures.h"
#include "client/core/TdmMain.h"
#include "client/ui/Prompter.h"
#include "client/ui/TfrmLog.h"

namespace kiv::client {

namespace {

// showOwnState gives icons to the first five actions of every status menu by position, so this
// order is the order of those icons.
const char* const kStates[] = {"Online", "Busy", "Away", "N/A", "Invisible"};

// Items that stay usable while signed out.
bool usableSignedOut(const QString& item) {
    // Captions are compared exactly, so a caption changed in buildMenuBar must be changed here as
    // well.
    return item == "Sign In" || item == "Close" || item == "Audio and Video Tuning Wizard..." ||
           item == "About";
}

}  // namespace

TfrmMain::TfrmMain(TdmMain& dm, Prompter& prompter, QWidget* parent)
    : QMainWindow(parent), m_dm(dm), m_prompter(prompter), m_images(dm.ProgramFolder()) {
    setObjectName("TfrmMain");
    setWindowTitle("Kiv Client");
    setMinimumSize(215, 470);
    resize(260, 560);
    // The dialog runner is a replaceable member; by default it runs the dialog modally with exec
    // and returns its result.
    runLoginDialog = [](TfrmLog& d) { return d.exec(); };

    // Status menus: the status button's, and the tray's "My Status".
    ppmStatus = buildStatusMenu("My Status", this);
    ppmTray = new QMenu(this);
    ppmTray->addAction("Show/Hide", this, &TfrmMain::toggleVisible);
    ppmTray->addMenu(buildStatusMenu("My Status", ppmTray));
    ppmTray->addSeparator();
    ppmTray->addAction("Exit", this, [this] {
        // Set before close so that closeEvent quits the application instead of only hiding the
        // window.
        ExitRequested = true;
        close();
    });

    ppmUser = new QMenu(this);
    for (const char* item :
         {"Send an Instant Message...", "Send a File or Photo...", "Start a Voice Conversation...",
          "Start a Video Conversation...", "Show User Details", "Message History"})
        ppmUser->addAction(item);
    // Kept as its own action so treeContextMenu can show it only under some groups.
    nDel = ppmUser->addAction("Delete My Contact");
    ppmDept = new QMenu(this);
    for (const char* item :
         {"Send an Instant Message...", "Send a File or Photo...", "Broadcast a Message..."})
        ppmDept->addAction(item);

    // Two menu bars with the same items; the one for the sign-in state shows.
    mnMain1 = buildMenuBar(true);
    mnMain2 = buildMenuBar(false);
    auto* menus = new QWidget(this);
    auto* menuLayout = new QVBoxLayout(menus);
    menuLayout->setContentsMargins(0, 0, 0, 0);
    menuLayout->setSpacing(0);
    menuLayout->addWidget(mnMain1.bar);
    menuLayout->addWidget(mnMain2.bar);
    setMenuWidget(menus);

    // Page 0: own status and the trees.
    auto* page0 = new QWidget(this);
    auto* top = new QWidget(page0);
    top->setObjectName("pnlTop");
    imStatus = new QLabel(top);
    imStatus->setFixedSize(32, 32);
    imStatus->setScaledContents(true);
    lbName = new QLabel(top);
    // The label is never shown. showOwnState keeps the state label in it and uses its font metrics
    // to size the status button.
    lbName->hide();
    btnState = new QToolButton(top);
    btnState->setObjectName("btnState");
    btnState->setMenu(ppmStatus);
    btnState->setPopupMode(QToolButton::InstantPopup);
    btnState->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(6, 6, 6, 6);
    topLayout->addWidget(imStatus);
    topLayout->addWidget(btnState);
    topLayout->addStretch();

    Directory& dir = m_dm.directory();
    tvMyGroup = buildTree(dir.tvMyGroup());
    tvAll = buildTree(dir.tvAll());
    tvActive = buildTree(dir.tvActive());
    tvMyGroup->setObjectName("tvMyGroup");
    tvAll->setObjectName("tvAll");
    tvActive->setObjectName("tvActive");
    // The first tab holds only the my-group tree. The second holds both the all and the active
    // trees, and the sort choice decides which of those two shows.
    tsActive = new QWidget;
    auto* l1 = new QVBoxLayout(tsActive);
    l1->setContentsMargins(0, 0, 0, 0);
    l1->addWidget(tvMyGroup);
    tsAll = new QWidget;
    auto* l2 = new QVBoxLayout(tsAll);
    l2->setContentsMargins(0, 0, 0, 0);
    l2->addWidget(tvAll);
    l2->addWidget(tvActive);
    // Departments view first; nSortOnlineClick swaps the two trees.
    tvActive->hide();
    pcTrees = new QTabWidget(page0);
    pcTrees->setTabPosition(QTabWidget::West);
    // Both tabs start with image 5 until showOwnState sets the icons from the own state.
    pcTrees->addTab(tsActive, m_images.icon(5), "");
    pcTrees->addTab(tsAll, m_images.icon(5), "");
    pcTrees->setTabToolTip(0, m_dm.Text("s_myContact"));
    pcTrees->setTabToolTip(1, m_dm.Text("s_online") + "/" + m_dm.Text("s_offline"));
    pcTrees->setIconSize(QSize(16, 16));
    auto* p0 = new QVBoxLayout(page0);
    p0->setContentsMargins(0, 0, 0, 0);
    p0->addWidget(top);
    p0->addWidget(pcTrees, 1);

    // Page 1: the sign-in button.
    auto* page1 = new QWidget(this);
    btnLogin = new QPushButton(m_dm.Text("s_log"), page1);
    btnLogin->setObjectName("btnLogin");
    btnLogin->setFlat(true);
    btnLogin->setCursor(Qt::PointingHandCursor);
    QFont f = btnLogin->font();
    f.setUnderline(true);
    f.setPointSize(f.pointSize() + 2);
    btnLogin->setFont(f);
    auto* p1 = new QVBoxLayout(page1);
    p1->addStretch();
    p1->addWidget(btnLogin, 0, Qt::AlignHCenter);
    p1->addStretch();
    // Sender::Button makes btnLoginClick open the dialog with tag 0.
    connect(btnLogin, &QPushButton::clicked, this, [this] { btnLoginClick(Sender::Button); });

    pcMain = new QStackedWidget(this);
    pcMain->addWidget(page0);
    pcMain->addWidget(page1);
    // Starts on page 1, the sign-in button, since the window opens signed out.
    pcMain->setCurrentIndex(1);
    setCentralWidget(pcMain);

    // Without a system tray no tray icon is created, and the balloon and state code check
    // CoolTrayIcon1 before using it.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        CoolTrayIcon1 = new QSystemTrayIcon(m_images.trayIcon(3), this);
        CoolTrayIcon1->setToolTip("Kiv Client");
        CoolTrayIcon1->setContextMenu(ppmTray);
        connect(CoolTrayIcon1, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason r) {
                    // A single click (Trigger) or a double click restores, raises and focuses the
                    // window. Other activations, such as the context menu, do nothing here.
                    if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger) {
                        showNormal();
                        raise();
                        activateWindow();
                    }
                });
        CoolTrayIcon1->show();
    }
    setWindowIcon(m_images.trayIcon(0));

    // Window creation: the language font for the trees, "TOPWIN", signed out.
    QFont treeFont(m_dm.Text("s_font"), m_dm.Text("s_fontsize").toInt());
    for (QTreeView* t : {tvMyGroup, tvAll, tvActive}) t->setFont(treeFont);
    // Only the exact stored value "1" keeps the window on top.
    if (m_dm.ReadSetting("", "TOPWIN", "0") == "1") setWindowFlag(Qt::WindowStaysOnTopHint, true);
    connectDataModule();
    // Signals are connected before SetSignedIn(false), so any signal it emits in answer is already
    // handled by this window.
    m_dm.SetSignedIn(false);
}

TfrmMain::~TfrmMain() = default;

QMenu* TfrmMain::buildStatusMenu(const QString& title, QWidget* parent) {
    auto* menu = new QMenu(title, parent);
    for (const char* state : kStates) {
        const QString word = state;
        // Each action captures its own untranslated state word and passes it to ChooseOwnState.
        menu->addAction(word, this, [this, word] { m_dm.ChooseOwnState(word); });
    }
    m_statusMenus.push_back(menu);
    return menu;
}

TfrmMain::MenuBar TfrmMain::buildMenuBar(bool signedIn) {
    MenuBar mb;
    mb.bar = new QMenuBar;
    mb.bar->setNativeMenuBar(false);
    mb.bar->setObjectName(signedIn ? "mnMain1" : "mnMain2");
    // Enables by state: in the signed-in bar everything but Sign In, in the signed-out bar only
    // what usableSignedOut accepts. The caption becomes the key in items, so captions must stay
    // unique within one bar to stay reachable.
    const auto add = [&](QMenu* menu, const QString& caption, std::function<void()> handler = {}) {
        QAction* a = menu->addAction(caption);
        // Items without a handler get no connection, so triggering them does nothing here.
        if (handler) connect(a, &QAction::triggered, this, handler);
        a->setEnabled(signedIn ? caption != "Sign In" : usableSignedOut(caption));
        mb.items[caption] = a;
        return a;
    };
    QMenu* file = mb.bar->addMenu("File");
    add(file, "Sign In", [this] { btnLoginClick(Sender::Button); });
    add(file, "Sign Out", [this] { N11Click(); });
    QMenu* status = buildStatusMenu("My Status", file);
    file->addMenu(status);
    // Sub-menus are enabled from the state directly, since add only handles plain actions.
    status->menuAction()->setEnabled(signedIn);
    mb.items["My Status"] = status->menuAction();
    add(file, "Change Password");
    add(file, "View Change My Details");
    file->addSeparator();
    add(file, "Close", [this] { hide(); });
    QMenu* action = mb.bar->addMenu("Action");
    for (const char* item :
         {"Send an Instant Message...", "Send a File or Photo...", "Start a Voice Conversation...",
          "Start a Video Conversation...", "Broadcast a Message..."})
        add(action, item);
    QMenu* tools = mb.bar->addMenu("Tools");
    add(tools, "Add My Contact");
    QMenu* sort = tools->addMenu("Sort Contact By");
    sort->setEnabled(signedIn);
    mb.items["Sort Contact By"] = sort->menuAction();
    // These two are not grouped. nSortGroupClick and nSortOnlineClick set both checks by hand in
    // both bars, and Departments starts checked.
    QAction* byDept = add(sort, "Departments", [this] { nSortGroupClick(); });
    QAction* byOnline = add(sort, "Online/Offline", [this] { nSortOnlineClick(); });
    byDept->setCheckable(true);
    byOnline->setCheckable(true);
    byDept->setChecked(true);
    add(tools, "Message History");
    add(tools, "Audio and Video Tuning Wizard...");
    add(tools, "Options");
    QMenu* help = mb.bar->addMenu("Help");
    add(help, "About",
        [this] { m_prompter.show(this, MessageKind::Information, "Kiv Client\nVersion 5.03"); });
    return mb;
}

QTreeView* TfrmMain::buildTree(QAbstractItemModel* model) {
    auto* view = new QTreeView;
    // The proxy belongs to the view and supplies the icons from the nodes' image indices.
    auto* proxy = new TreeImageProxy(m_images, view);
    proxy->setSourceModel(model);
    view->setModel(proxy);
    view->setHeaderHidden(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setIconSize(QSize(16, 16));
    view->setExpandsOnDoubleClick(true);
    // Context menus and double clicks on any tree are routed here together with the tree they came
    // from.
    connect(view, &QTreeView::customContextMenuRequested, this,
            [this, view](const QPoint& pos) { treeContextMenu(view, pos); });
    connect(view, &QTreeView::doubleClicked, this,
            [this, view](const QModelIndex& i) { treeDoubleClicked(view, i); });
    return view;
}

void TfrmMain::connectDataModule() {
    // TdmMain decides the caption and enabled state of the sign-in button.
    connect(&m_dm, &TdmMain::loginButtonChanged, this, [this](const QString& caption, bool enabled) {
        btnLogin->setText(caption);
        btnLogin->setEnabled(enabled);
    });
    connect(&m_dm, &TdmMain::pageRequested, this, [this](int page) { pcMain->setCurrentIndex(page); });
    connect(&m_dm, &TdmMain::hideMainWindowRequested, this, &QWidget::hide);
    connect(&m_dm, &TdmMain::messageBox, this,
            [this](MessageKind kind, const QString& text) { m_prompter.show(this, kind, text); });
    connect(&m_dm, &TdmMain::balloon, this,
            [this](const QString& title, const QString& text, BalloonIcon icon, int seconds) {
                showBalloon(title, text, icon == BalloonIcon::Warning, seconds);
            });
    connect(&m_dm, &TdmMain::signedInChanged, this, &TfrmMain::applySignedIn);
    connect(&m_dm, &TdmMain::ownStateShown, this, &TfrmMain::showOwnState);
    // After the error box the login dialog is reopened with Sender::Self, which gives tag 3.
    connect(&m_dm, &TdmMain::connectFailed, this, [this](const QString&) {
        m_prompter.show(this, MessageKind::Error,
                        m_dm.Text("s_cntfail") + "\r\n\r\n" + m_dm.Text("s_chkset"));
        btnLoginClick(Sender::Self);
    });
}

int TfrmMain::CurrentPage() const {
    return pcMain->currentIndex();
}

QMenuBar* TfrmMain::activeMenuBar() const {
    // isVisibleTo(this) reads the bar's own visibility relative to the window, so it answers even
    // while the window is hidden.
    return mnMain1.bar->isVisibleTo(this) ? mnMain1.bar : mnMain2.bar;
}

void TfrmMain::AutoSignIn() {
    const QString user = m_dm.ReadSetting("", "USERID", "");
    // Starts only when both AUTOLOG and REMPASSWD are "1" for the user stored under USERID. It
    // opens the dialog with tag 2.
    if (m_dm.ReadSetting(user, "AUTOLOG", "0") == "1" && m_dm.ReadSetting(user, "REMPASSWD", "0") == "1")
        btnLoginClick(Sender::None);
}

void TfrmMain::btnLoginClick(Sender sender) {
    // Blocks re-entry while the modal dialog runs; a click, a failed connection or a sign-out
    // arriving meanwhile would otherwise open a second dialog.
    if (m_inLoginDialog) return;
    // Every attempt first frees all other windows, drops any connection and shows the sign-in
    // page.
    m_dm.FreeAllWindows();
    m_dm.StopConnection();
    pcMain->setCurrentIndex(1);
    // Tag by sender: SignOutItem gives 1, None 2, Self 3 and Button 0.
    const int tag = sender == Sender::SignOutItem ? 1
                    : sender == Sender::None      ? 2
                    : sender == Sender::Self      ? 3
                                                  : 0;
    // Stays disabled while the dialog is open; a cancel restores the sign-in caption and enables
    // it again.
    btnLogin->setEnabled(false);
    TfrmLog dialog(m_dm, m_prompter, tag, this);
    m_inLoginDialog = true;
    const int result = runLoginDialog(dialog);
    m_inLoginDialog = false;
    if (result != QDialog::Accepted) {
        btnLogin->setText(m_dm.Text("s_log"));
        btnLogin->setEnabled(true);
        return;
    }
    // After acceptance further caption and enabled changes come from TdmMain through
    // loginButtonChanged.
    btnLogin->setText(m_dm.Text("s_signing"));
    m_dm.SignIn(dialog.endpoint());
}

void TfrmMain::N11Click() {
    // btnLoginClick repeats these steps. Running them here as well means a sign-out still stops
    // and frees even when a dialog is already open and that call returns early.
    m_dm.StopConnection();
    m_dm.FreeAllWindows();
    pcMain->setCurrentIndex(1);
    btnLoginClick(Sender::SignOutItem);
}

void TfrmMain::nSortGroupClick() {
    tvAll->show();
    tvActive->hide();
    for (MenuBar* mb : {&mnMain1, &mnMain2}) {
        mb->items["Departments"]->setChecked(true);
        mb->items["Online/Offline"]->setChecked(false);
    }
    // Stored for the own user id: "1" for departments, "0" for online/offline.
    m_dm.WriteSetting(m_dm.OwnId, "SORTGROUP", "1");
}

void TfrmMain::nSortOnlineClick() {
    tvActive->show();
    tvAll->hide();
    // The online/offline tree sits on the second tab, so that tab is brought forward.
    pcTrees->setCurrentWidget(tsAll);
    for (MenuBar* mb : {&mnMain1, &mnMain2}) {
        mb->items["Online/Offline"]->setChecked(true);
        mb->items["Departments"]->setChecked(false);
    }
    m_dm.WriteSetting(m_dm.OwnId, "SORTGROUP", "0");
}

void TfrmMain::applySignedIn(bool signedIn, bool departments) {
    mnMain1.bar->setVisible(signedIn);
    mnMain2.bar->setVisible(!signedIn);
    // Signed out, only the bars switch; the trees and sort stay as they were.
    if (!signedIn) return;
    for (QTreeView* t : {tvAll, tvActive, tvMyGroup}) t->expandAll();
    // Applying the sort also writes SORTGROUP again.
    departments ? nSortGroupClick() : nSortOnlineClick();
}

void TfrmMain::showOwnState(const QString& label, const QString& word, bool female) {
    lbName->setText(label);
    btnState->setText(label);
    // Width of the label in lbName's font plus 30 pixels; a label 60 pixels wide gives a minimum
    // of 90.
    btnState->setMinimumWidth(lbName->fontMetrics().horizontalAdvance(label) + 30);
    const OwnStatePictures p = ownStatePictures(word, female);
    m_menuImages = p.menuImages;
    for (QMenu* menu : m_statusMenus) {
        const auto actions = menu->actions();
        // Only the first five actions get icons, one per state, and the size check covers a menu
        // with fewer actions.
        for (int i = 0; i < 5 && i < actions.size(); ++i)
            actions[i]->setIcon(m_images.icon(m_menuImages[static_cast<std::size_t>(i)]));
    }
    m_trayIndex = p.trayIcon;
    m_pictureName = p.picture;
    imStatus->setPixmap(m_images.statusPicture(p.picture));
    pcTrees->setTabIcon(0, m_images.icon(p.activeTabImage));
    pcTrees->setTabIcon(1, m_images.icon(p.allTabImage));
    if (CoolTrayIcon1) CoolTrayIcon1->setIcon(m_images.trayIcon(p.trayIcon));
    setWindowIcon(m_images.trayIcon(p.trayIcon));
}

void TfrmMain::treeContextMenu(QTreeView* tree, const QPoint& pos) {
    const QModelIndex index = tree->indexAt(pos);
    if (!index.isValid()) return;
    tree->setCurrentIndex(index);
    m_menuTree = tree;
    const QPoint global = tree->viewport()->mapToGlobal(pos);
    // Nodes with a parent get ppmUser; top-level nodes get ppmDept.
    if (index.parent().isValid()) {
        const int kind = index.parent().data(ContactTree::NodeKindRole).toInt();
        // Delete is offered only when the parent node's kind is MyContacts or Recent.
        nDel->setVisible(kind == static_cast<int>(NodeKind::MyContacts) ||
                         kind == static_cast<int>(NodeKind::Recent));
        ppmUser->popup(global);
    } else {
        ppmDept->popup(global);
    }
}

void TfrmMain::treeDoubleClicked(QTreeView*, const QModelIndex& index) {
    // Only child nodes open a chat; a top-level node only expands or collapses, through
    // setExpandsOnDoubleClick.
    if (!index.isValid() || !index.parent().isValid()) return;
    emit openChatRequested(index.data(ContactTree::UserIdRole).toString());
}

void TfrmMain::showBalloon(const QString& title, const QString& text, bool warning, int seconds) {
    if (!CoolTrayIcon1) return;
    // The title is cut to 63 characters and the text to 255. Seconds become milliseconds, so 5
    // gives 5000.
    CoolTrayIcon1->showMessage(title.left(63), text.left(255),
                               warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                               seconds * 1000);
}

void TfrmMain::toggleVisible() {
    if (isVisible()) {
        hide();
    } else {
        showNormal();
        raise();
        activateWindow();
    }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // Only the tray's Exit quits. Any other close, the title bar included, is ignored and the
    // window is hidden.
    if (ExitRequested) {
        event->accept();
        QApplication::quit();
        return;
    }
    event->ignore();
    hide();
}

void TfrmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Minimising hides the window instead. The change is deferred with a zero timer so it runs
    // after this event, and the minimized flag is cleared so that the window is not minimized when
    // shown again.
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        QTimer::singleShot(0, this, [this] {
            setWindowState(windowState() & ~Qt::WindowMinimized);
            hide();
        });
}

void TfrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Every show, including a restore from the tray, calls StartAliveTimer.
    m_dm.StartAliveTimer();
}

}  // namespace kiv::client
