#include "client/ui/MainWindow.h"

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

#include "client/core/ClientCore.h"
#include "client/core/ContactTree.h"
#include "client/core/OwnStatePictures.h"
#include "client/core/PresenceText.h"
#include "client/ui/LoginDialog.h"
#include "client/ui/Prompter.h"

namespace kiv::client {

namespace {

// Items that stay usable while signed out.
bool usableSignedOut(const QString& item) {
    return item == "Sign In" || item == "Close" || item == "Audio and Video Tuning Wizard..." ||
           item == "About";
}

}  // namespace

MainWindow::MainWindow(ClientCore& core, Prompter& prompter, QWidget* parent)
    : QMainWindow(parent), m_core(core), m_prompter(prompter), m_images(core.programFolder()) {
    setObjectName("MainWindow");
    setWindowTitle("Kiv Client");
    setMinimumSize(215, 470);
    resize(260, 560);
    runLoginDialog = [](LoginDialog& d) { return d.exec(); };

    // Status menus: the status button's, and the tray's "My Status".
    statusMenu = buildStatusMenu("My Status", this);
    trayMenu = new QMenu(this);
    trayMenu->addAction("Show/Hide", this, &MainWindow::toggleVisible);
    trayMenu->addMenu(buildStatusMenu("My Status", trayMenu));
    trayMenu->addSeparator();
    trayMenu->addAction("Exit", this, [this] {
        exitRequested = true;
        close();
    });

    userMenu = new QMenu(this);
    for (const char* item :
         {"Send an Instant Message...", "Send a File or Photo...", "Start a Voice Conversation...",
          "Start a Video Conversation...", "Show User Details", "Message History"})
        userMenu->addAction(item);
    deleteContactAction = userMenu->addAction("Delete My Contact");
    departmentMenu = new QMenu(this);
    for (const char* item :
         {"Send an Instant Message...", "Send a File or Photo...", "Broadcast a Message..."})
        departmentMenu->addAction(item);

    // Two menu bars with the same items; the one for the sign-in state shows.
    signedInMenus = buildMenuBar(true);
    signedOutMenus = buildMenuBar(false);
    auto* menus = new QWidget(this);
    auto* menuLayout = new QVBoxLayout(menus);
    menuLayout->setContentsMargins(0, 0, 0, 0);
    menuLayout->setSpacing(0);
    menuLayout->addWidget(signedInMenus.bar);
    menuLayout->addWidget(signedOutMenus.bar);
    setMenuWidget(menus);

    // Page 0: own status and the trees.
    auto* page0 = new QWidget(this);
    auto* top = new QWidget(page0);
    top->setObjectName("pnlTop");
    statusPicture = new QLabel(top);
    statusPicture->setFixedSize(32, 32);
    statusPicture->setScaledContents(true);
    nameLabel = new QLabel(top);
    nameLabel->hide();
    stateButton = new QToolButton(top);
    stateButton->setObjectName("stateButton");
    stateButton->setMenu(statusMenu);
    stateButton->setPopupMode(QToolButton::InstantPopup);
    stateButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(6, 6, 6, 6);
    topLayout->addWidget(statusPicture);
    topLayout->addWidget(stateButton);
    topLayout->addStretch();

    Directory& dir = m_core.directory();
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
    presenceView->hide();
    treeTabs = new QTabWidget(page0);
    treeTabs->setTabPosition(QTabWidget::West);
    treeTabs->addTab(contactsTab, m_images.icon(5), "");
    treeTabs->addTab(directoryTab, m_images.icon(5), "");
    treeTabs->setTabToolTip(0, m_core.text("s_myContact"));
    treeTabs->setTabToolTip(1, m_core.text("s_online") + "/" + m_core.text("s_offline"));
    treeTabs->setIconSize(QSize(16, 16));
    auto* p0 = new QVBoxLayout(page0);
    p0->setContentsMargins(0, 0, 0, 0);
    p0->addWidget(top);
    p0->addWidget(treeTabs, 1);

    // Page 1: the sign-in button.
    auto* page1 = new QWidget(this);
    signInButton = new QPushButton(m_core.text("s_log"), page1);
    signInButton->setObjectName("signInButton");
    signInButton->setFlat(true);
    signInButton->setCursor(Qt::PointingHandCursor);
    QFont f = signInButton->font();
    f.setUnderline(true);
    f.setPointSize(f.pointSize() + 2);
    signInButton->setFont(f);
    auto* p1 = new QVBoxLayout(page1);
    p1->addStretch();
    p1->addWidget(signInButton, 0, Qt::AlignHCenter);
    p1->addStretch();
    connect(signInButton, &QPushButton::clicked, this, [this] { openLoginDialog(Sender::Button); });

    pages = new QStackedWidget(this);
    pages->addWidget(page0);
    pages->addWidget(page1);
    pages->setCurrentIndex(1);
    setCentralWidget(pages);

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        trayIcon = new QSystemTrayIcon(m_images.trayIcon(3), this);
        trayIcon->setToolTip("Kiv Client");
        trayIcon->setContextMenu(trayMenu);
        connect(trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger) {
                showNormal();
                raise();
                activateWindow();
            }
        });
        trayIcon->show();
    }
    setWindowIcon(m_images.trayIcon(0));

    // Window creation: the language font for the trees, "TOPWIN", signed out.
    QFont treeFont(m_core.text("s_font"), m_core.text("s_fontsize").toInt());
    for (QTreeView* t : {personalView, departmentView, presenceView}) t->setFont(treeFont);
    if (m_core.settings().flag(settings::kKeepOnTop)) setWindowFlag(Qt::WindowStaysOnTopHint, true);
    connectEvents();
    m_core.session().setSignedIn(false);
}

MainWindow::~MainWindow() = default;

QMenu* MainWindow::buildStatusMenu(const QString& title, QWidget* parent) {
    auto* menu = new QMenu(title, parent);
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
    mb.bar->setNativeMenuBar(false);
    mb.bar->setObjectName(signedIn ? "signedInMenus" : "signedOutMenus");
    const auto add = [&](QMenu* menu, const QString& caption, std::function<void()> handler = {}) {
        QAction* a = menu->addAction(caption);
        if (handler) connect(a, &QAction::triggered, this, handler);
        a->setEnabled(signedIn ? caption != "Sign In" : usableSignedOut(caption));
        mb.items[caption] = a;
        return a;
    };
    QMenu* file = mb.bar->addMenu("File");
    add(file, "Sign In", [this] { openLoginDialog(Sender::Button); });
    add(file, "Sign Out", [this] { signOut(); });
    QMenu* status = buildStatusMenu("My Status", file);
    file->addMenu(status);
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
    QAction* byDept = add(sort, "Departments", [this] { sortByDepartments(); });
    QAction* byOnline = add(sort, "Online/Offline", [this] { sortByPresence(); });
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

QTreeView* MainWindow::buildTree(QAbstractItemModel* model) {
    auto* view = new QTreeView;
    auto* proxy = new TreeImageProxy(m_images, view);
    proxy->setSourceModel(model);
    view->setModel(proxy);
    view->setHeaderHidden(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setIconSize(QSize(16, 16));
    view->setExpandsOnDoubleClick(true);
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
    connect(&ev, &ClientEvents::pageRequested, this, [this](int page) { pages->setCurrentIndex(page); });
    connect(&ev, &ClientEvents::hideMainWindowRequested, this, &QWidget::hide);
    connect(&ev, &ClientEvents::messageBox, this,
            [this](MessageKind kind, const QString& text) { m_prompter.show(this, kind, text); });
    connect(&ev, &ClientEvents::balloon, this,
            [this](const QString& title, const QString& text, BalloonIcon icon, int seconds) {
                showBalloon(title, text, icon == BalloonIcon::Warning, seconds);
            });
    connect(&ev, &ClientEvents::signedInChanged, this, &MainWindow::applySignedIn);
    connect(&ev, &ClientEvents::ownStateShown, this, &MainWindow::showOwnState);
    connect(&ev, &ClientEvents::connectFailed, this, [this](const QString&) {
        m_prompter.show(this, MessageKind::Error,
                        m_core.text("s_cntfail") + "\r\n\r\n" + m_core.text("s_chkset"));
        openLoginDialog(Sender::Self);
    });
}

int MainWindow::currentPage() const {
    return pages->currentIndex();
}

QMenuBar* MainWindow::activeMenuBar() const {
    return signedInMenus.bar->isVisibleTo(this) ? signedInMenus.bar : signedOutMenus.bar;
}

void MainWindow::autoSignIn() {
    ClientSettings& st = m_core.settings();
    const QString user = st.value(settings::kLastUser);
    if (st.flag(settings::kAutoSignIn, user) && st.flag(settings::kRememberPassword, user))
        openLoginDialog(Sender::None);
}

void MainWindow::openLoginDialog(Sender sender) {
    if (m_inLoginDialog) return;
    m_core.windows().disposeAll();
    m_core.session().stopConnection();
    pages->setCurrentIndex(1);
    const int tag = sender == Sender::SignOutItem ? 1
                    : sender == Sender::None      ? 2
                    : sender == Sender::Self      ? 3
                                                  : 0;
    signInButton->setEnabled(false);
    LoginDialog dialog(m_core.settings(), m_core.texts(), m_prompter, tag, this);
    m_inLoginDialog = true;
    const int result = runLoginDialog(dialog);
    m_inLoginDialog = false;
    if (result != QDialog::Accepted) {
        signInButton->setText(m_core.text("s_log"));
        signInButton->setEnabled(true);
        return;
    }
    signInButton->setText(m_core.text("s_signing"));
    m_core.session().signIn(dialog.userId(), dialog.password(), dialog.endpoint());
}

void MainWindow::signOut() {
    m_core.session().stopConnection();
    m_core.windows().disposeAll();
    pages->setCurrentIndex(1);
    openLoginDialog(Sender::SignOutItem);
}

void MainWindow::sortByDepartments() {
    departmentView->show();
    presenceView->hide();
    for (MenuBar* mb : {&signedInMenus, &signedOutMenus}) {
        mb->items["Departments"]->setChecked(true);
        mb->items["Online/Offline"]->setChecked(false);
    }
    m_core.settings().setFlag(settings::kSortByDepartment, true, m_core.state().ownId);
}

void MainWindow::sortByPresence() {
    presenceView->show();
    departmentView->hide();
    treeTabs->setCurrentWidget(directoryTab);
    for (MenuBar* mb : {&signedInMenus, &signedOutMenus}) {
        mb->items["Online/Offline"]->setChecked(true);
        mb->items["Departments"]->setChecked(false);
    }
    m_core.settings().setFlag(settings::kSortByDepartment, false, m_core.state().ownId);
}

void MainWindow::applySignedIn(bool signedIn, bool departments) {
    signedInMenus.bar->setVisible(signedIn);
    signedOutMenus.bar->setVisible(!signedIn);
    if (!signedIn) return;
    for (QTreeView* t : {departmentView, presenceView, personalView}) t->expandAll();
    departments ? sortByDepartments() : sortByPresence();
}

void MainWindow::showOwnState(const QString& label, const QString& word, bool female) {
    nameLabel->setText(label);
    stateButton->setText(label);
    stateButton->setMinimumWidth(nameLabel->fontMetrics().horizontalAdvance(label) + 30);
    const OwnStatePictures p = ownStatePictures(word, female);
    m_menuImages = p.menuImages;
    for (QMenu* menu : m_statusMenus) {
        const auto actions = menu->actions();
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

void MainWindow::treeContextMenu(QTreeView* tree, const QPoint& pos) {
    const QModelIndex index = tree->indexAt(pos);
    if (!index.isValid()) return;
    tree->setCurrentIndex(index);
    m_menuTree = tree;
    const QPoint global = tree->viewport()->mapToGlobal(pos);
    if (index.parent().isValid()) {
        const int kind = index.parent().data(ContactTree::NodeKindRole).toInt();
        deleteContactAction->setVisible(kind == static_cast<int>(NodeKind::MyContacts) ||
                                        kind == static_cast<int>(NodeKind::Recent));
        userMenu->popup(global);
    } else {
        departmentMenu->popup(global);
    }
}

void MainWindow::treeDoubleClicked(QTreeView*, const QModelIndex& index) {
    if (!index.isValid() || !index.parent().isValid()) return;
    emit openChatRequested(index.data(ContactTree::UserIdRole).toString());
}

void MainWindow::showBalloon(const QString& title, const QString& text, bool warning, int seconds) {
    if (!trayIcon) return;
    trayIcon->showMessage(title.left(63), text.left(255),
                          warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information, seconds * 1000);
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
    event->ignore();
    hide();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        QTimer::singleShot(0, this, [this] {
            setWindowState(windowState() & ~Qt::WindowMinimized);
            hide();
        });
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    m_core.session().startKeepAlive();
}

}  // namespace kiv::client
