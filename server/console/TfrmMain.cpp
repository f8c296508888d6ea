/*
 * The server console main window builds the server, client, department and user pages, the menus
 * and an optional tray icon, and passes actions to ServerCore. ConsoleObserver signals append to
 * the log and add, update and remove rows in the connected-clients list, each row tagged with the
 * client's quint64 id. The administration grids keep database keys in their item data, and every
 * dialog or delete is followed by a reload from DirectoryAdmin. closeEvent decides how closing
 * ends, depending on whether a tray exists and on Tag, which the tray's Exit sets.
 */
#include "server/console/TfrmMain.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "server/console/ConsoleObserver.h"
#include "server/console/ConsolePrompts.h"
#include "server/console/TfrmDelDept.h"
#include "server/console/TfrmGroup.h"
#include "server/console/TfrmUser.h"

namespace kiv::server {

namespace {

// Draws a 32 by 32 icon at run time: a rounded square that is green when running is true and red
// otherwise, with three white strokes on it.
QIcon serverIcon(bool running) {
    QPixmap p(32, 32);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(running ? QColor(40, 160, 70) : QColor(170, 60, 50));
    g.setPen(Qt::NoPen);
    g.drawRoundedRect(4, 4, 24, 24, 6, 6);
    g.setPen(QPen(Qt::white, 3));
    g.drawLine(11, 10, 11, 22);
    g.drawLine(11, 16, 21, 10);
    g.drawLine(11, 16, 21, 22);
    return QIcon(p);
}

// Grids made here cannot be edited in place, select whole rows one at a time and hide row numbers;
// all changes go through the dialogs.
QTableWidget* readOnlyGrid(const char* name) {
    auto* grid = new QTableWidget;
    grid->setObjectName(name);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->verticalHeader()->setVisible(false);
    return grid;
}

}  // namespace

TfrmMain::TfrmMain(ServerCore& core, ConsoleObserver& observer, ConsolePrompts& prompts, QWidget* parent)
    : QMainWindow(parent), m_core(core), m_prompts(prompts) {
    setObjectName("TfrmMain");
    setWindowTitle("Kiv Server Manager");
    setWindowIcon(serverIcon(false));
    m_pages = new QTabWidget;
    m_pages->setObjectName("pcMain");
    // The call order fixes the page indices used by the View menu: 0 Server, 1 Active Users, 2
    // Department, 3 Users.
    buildServerTab(m_pages);
    buildClientsTab(m_pages);
    buildDepartmentTab(m_pages);
    buildUsersTab(m_pages);
    setCentralWidget(m_pages);
    m_stpServerStatus = new QLabel("Server status:");
    m_stpServerStatus->setObjectName("stpServerStatus");
    // Stretch factor 1 lets the status label take the free width of the status bar.
    statusBar()->addWidget(m_stpServerStatus, 1);
    buildMenus();
    buildTray();

    // Every observer connection uses this window as its context, so Qt drops them when the window
    // is destroyed.
    connect(&observer, &ConsoleObserver::logLineAdded, this, [this](const QString& line) { m_mmlog->appendPlainText(line); });
    connect(&observer, &ConsoleObserver::rowAdded, this, &TfrmMain::addRow);
    connect(&observer, &ConsoleObserver::rowUpdated, this, &TfrmMain::updateRow);
    connect(&observer, &ConsoleObserver::rowRemoved, this, &TfrmMain::removeRow);
    connect(&observer, &ConsoleObserver::usersTableChanged, this, &TfrmMain::refreshUsers);

    // Runs after all widgets exist, because it writes into the settings fields; refreshGrids then
    // fills both administration grids.
    readConfiguration();
    refreshGrids();
    resize(760, 520);
}

// Looks a translation key up in the core's texts and converts the result to a QString.
QString TfrmMain::text(const char* key) const { return QString::fromStdString(m_core.texts().text(key)); }

void TfrmMain::buildServerTab(QTabWidget* tabs) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* top = new QHBoxLayout;
    m_btnServerUp = new QPushButton("Start");
    m_btnServerUp->setObjectName("btnServerUp");
    m_btnServerStop = new QPushButton("Stop");
    m_btnServerStop->setObjectName("btnServerStop");
    // Stop starts disabled; showRunning swaps the enabled states once a start succeeds.
    m_btnServerStop->setEnabled(false);
    connect(m_btnServerUp, &QPushButton::clicked, this, [this] { btnServerUpClick(); });
    connect(m_btnServerStop, &QPushButton::clicked, this, [this] { btnServerStopClick(true); });
    top->addWidget(m_btnServerUp);
    top->addWidget(m_btnServerStop);
    top->addSpacing(20);
    top->addWidget(new QLabel("Server address:"), 0, Qt::AlignTop);
    m_lbIPs = new QLabel;
    m_lbIPs->setObjectName("lbIPs");
    m_lbIPs->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(m_lbIPs, 1, Qt::AlignTop);
    layout->addLayout(top);

    m_serverPages = new QTabWidget;
    m_serverPages->setObjectName("pcServer");
    auto* config = new QWidget;
    auto* form = new QGridLayout(config);
    m_edtTcpPort = new QLineEdit;
    m_edtTcpPort->setObjectName("edtTcpPort");
    m_edtFtpPort = new QLineEdit;
    m_edtFtpPort->setObjectName("edtFtpPort");
    m_edtUdpPort = new QLineEdit;
    m_edtUdpPort->setObjectName("edtUdpPort");
    form->addWidget(new QLabel("TCP server port:"), 0, 0);
    form->addWidget(m_edtTcpPort, 0, 1);
    form->addWidget(new QLabel("FTP server port:"), 1, 0);
    form->addWidget(m_edtFtpPort, 1, 1);
    form->addWidget(new QLabel("UDP server port:"), 2, 0);
    form->addWidget(m_edtUdpPort, 2, 1);
    // The relay folder is chosen through config.ini; its field stays hidden.
    auto* dicLabel = new QLabel("File upload from clients will be temporarily put in this folder:");
    m_edtDic = new QLineEdit;
    m_edtDic->setObjectName("edtDic");
    auto* browse = new QPushButton("...");
    // The folder field is hidden but still filled by readConfiguration and read back by
    // btnServerUpClick, so tempDic passes through start unchanged.
    dicLabel->hide();
    m_edtDic->hide();
    browse->hide();
    form->addWidget(dicLabel, 3, 0, 1, 2);
    form->addWidget(m_edtDic, 4, 0);
    form->addWidget(browse, 4, 1);
    m_cbLimitFile = new QCheckBox("File size limit:");
    m_cbLimitFile->setObjectName("cbLimitFile");
    m_spedLimitFile = new QSpinBox;
    m_spedLimitFile->setObjectName("spedLimitFile");
    m_spedLimitFile->setRange(1, 1000);
    // The value 3 only shows until readConfiguration overwrites it with the stored setting.
    m_spedLimitFile->setValue(3);
    auto* limitRow = new QHBoxLayout;
    limitRow->addWidget(m_spedLimitFile);
    limitRow->addWidget(new QLabel("MB upload"));
    limitRow->addStretch();
    form->addWidget(m_cbLimitFile, 5, 0);
    form->addLayout(limitRow, 5, 1);
    m_cbEncrypt = new QCheckBox("Encrypt message");
    m_cbEncrypt->setObjectName("cbEncrypt");
    m_cbEncrypt->setChecked(true);
    form->addWidget(m_cbEncrypt, 6, 0, 1, 2);
    auto* notice = new QLabel("You must stop and restart server before the new settings will take effect.");
    notice->setWordWrap(true);
    form->addWidget(notice, 7, 0, 1, 2);
    form->setRowStretch(8, 1);
    // Only a change of the check state emits toggled, so readConfiguration also sets the spin
    // box's enabled state directly.
    connect(m_cbLimitFile, &QCheckBox::toggled, m_spedLimitFile, &QSpinBox::setEnabled);
    m_serverPages->addTab(config, "Server configuration");

    auto* logs = new QWidget;
    auto* logLayout = new QVBoxLayout(logs);
    auto* clear = new QPushButton("Clear");
    clear->setObjectName("btnClear");
    m_mmlog = new QPlainTextEdit;
    m_mmlog->setObjectName("mmlog");
    m_mmlog->setReadOnly(true);
    m_mmlog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(clear, &QPushButton::clicked, m_mmlog, &QPlainTextEdit::clear);
    logLayout->addWidget(clear, 0, Qt::AlignLeft);
    logLayout->addWidget(m_mmlog);
    m_serverPages->addTab(logs, "Service logs");
    layout->addWidget(m_serverPages);
    tabs->addTab(page, "Server");
}

void TfrmMain::buildClientsTab(QTabWidget* tabs) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* top = new QHBoxLayout;
    auto* disconnect = new QPushButton("Disconnect");
    disconnect->setObjectName("btnDisconnect");
    connect(disconnect, &QPushButton::clicked, this, &TfrmMain::btnDisconnectClick);
    top->addWidget(disconnect);
    top->addSpacing(20);
    top->addWidget(new QLabel("Users online :"));
    m_lbOnlineNum = new QLabel("0");
    m_lbOnlineNum->setObjectName("lbOnlineNum");
    top->addWidget(m_lbOnlineNum);
    top->addStretch();
    layout->addLayout(top);
    m_lvClients = new QTreeWidget;
    m_lvClients->setObjectName("lvClients");
    m_lvClients->setRootIsDecorated(false);
    // Header titles and the list font come from translation keys; the font size text is converted
    // with toInt.
    m_lvClients->setHeaderLabels({text("s_username"), text("s_dept"), text("s_IP"), text("s_Port"), text("s_signintime")});
    m_lvClients->setFont(QFont(text("s_font"), text("s_fontsize").toInt()));
    // Sorting stays on for the user; addRow and updateRow switch it off while they change items.
    m_lvClients->setSortingEnabled(true);
    m_lvClients->sortByColumn(0, Qt::AscendingOrder);
    m_lvClients->header()->resizeSection(0, 140);
    m_lvClients->header()->resizeSection(4, 160);
    layout->addWidget(m_lvClients);
    tabs->addTab(page, "Active Users");
}

// Captions are always Add, Edit, Delete in that order. Entry i of buttons supplies the object name
// and slot for caption i, so entries must be listed in the same order.
QHBoxLayout* TfrmMain::addEditDeleteRow(const std::array<std::pair<const char*, void (TfrmMain::*)()>, 3>& buttons) {
    auto* row = new QHBoxLayout;
    const char* captions[] = {"Add", "Edit", "Delete"};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(captions[i]);
        b->setObjectName(buttons[static_cast<std::size_t>(i)].first);
        connect(b, &QPushButton::clicked, this, buttons[static_cast<std::size_t>(i)].second);
        row->addWidget(b);
    }
    row->addStretch();
    return row;
}

void TfrmMain::buildDepartmentTab(QTabWidget* tabs) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(addEditDeleteRow({{{"btnAddDept", &TfrmMain::btnAddDeptClick},
                                        {"btnEditDept", &TfrmMain::btnEditDeptClick},
                                        {"btnDelDept", &TfrmMain::btnDelDeptClick}}}));
    m_gridDept = readOnlyGrid("gridehDept");
    m_gridDept->setColumnCount(1);
    m_gridDept->setHorizontalHeaderLabels({text("s_dept")});
    m_gridDept->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_gridDept);
    tabs->addTab(page, "Department");
}

void TfrmMain::buildUsersTab(QTabWidget* tabs) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(addEditDeleteRow({{{"btnAddUser", &TfrmMain::btnAddUserClick},
                                        {"btnEditUser", &TfrmMain::btnEditUserClick},
                                        {"btnDelUser", &TfrmMain::btnDelUserClick}}}));
    m_gridUser = readOnlyGrid("gridehUser");
    // English: the last name has its column.
    const std::pair<const char*, int> columns[] = {
        {"s_username", 100}, {"s_firstname", 100}, {"s_lastname", 100}, {"s_dept", 100},  {"s_gender", 100},
        {"s_Jobtitle", 100}, {"s_email", 160},     {"s_address", 200},  {"s_postcode", 100}, {"s_Cellular", 200},
        {"s_phone", 200},    {"s_state", 100},     {"s_city", 100},     {"s_disable", 100}, {"s_fax", 100},
        {"s_birthday", 100}, {"s_remark", 300}};
    // The 17 columns match the columns array above and the values array in refreshUsers; column i
    // gets width columns[i].second.
    m_gridUser->setColumnCount(17);
    QStringList titles;
    for (const auto& [key, width] : columns) titles << text(key);
    m_gridUser->setHorizontalHeaderLabels(titles);
    for (int i = 0; i < 17; ++i) m_gridUser->setColumnWidth(i, columns[i].second);
    layout->addWidget(m_gridUser);
    tabs->addTab(page, "Users");
}

void TfrmMain::buildMenus() {
    QMenu* file = menuBar()->addMenu("File");
    m_actStart = file->addAction("Start Server", this, [this] { btnServerUpClick(); });
    m_actStart->setObjectName("actStart");
    m_actStop = file->addAction("Stop Server", this, [this] { btnServerStopClick(true); });
    m_actStop->setObjectName("actStop");
    m_actStop->setEnabled(false);
    file->addSeparator();
    file->addAction("Exit", this, [this] { close(); });
    QMenu* view = menuBar()->addMenu("View");
    // Selects the Server page, then its first inner tab (configuration); "Service logs" below
    // selects inner tab 1.
    view->addAction("Server configuration", this, [this] {
        m_pages->setCurrentIndex(0);
        m_serverPages->setCurrentIndex(0);
    });
    view->addAction("Department", this, [this] { m_pages->setCurrentIndex(2); });
    view->addAction("Users", this, [this] { m_pages->setCurrentIndex(3); });
    view->addAction("Active Connections", this, [this] { m_pages->setCurrentIndex(1); });
    view->addAction("Service logs", this, [this] {
        m_pages->setCurrentIndex(0);
        m_serverPages->setCurrentIndex(1);
    });
    QMenu* help = menuBar()->addMenu("Help");
    help->addAction("Content", this, &TfrmMain::showHelp);
    help->addAction("About", this, &TfrmMain::showAbout);
}

void TfrmMain::buildTray() {
    // Without a system tray m_tray stays null; changeEvent and closeEvent check it to decide
    // whether minimising hides the window and whether closing ends the program.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    m_tray = new QSystemTrayIcon(serverIcon(false), this);
    m_tray->setToolTip("Kiv Server");
    auto* menu = new QMenu(this);
    menu->addAction("Show/Hide", this, [this] {
        if (isVisible()) {
            hide();
        } else {
            showFromTray();
        }
    });
    menu->addAction("Exit", this, [this] {
        // Tag 9 tells closeEvent that this close came from the tray menu. show() makes the window
        // visible before the prompt that closeEvent raises.
        Tag = 9;
        show();
        close();
    });
    m_tray->setContextMenu(menu);
    // Only a double click restores the window; single clicks and the context menu are handled by
    // Qt.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick) showFromTray();
    });
    m_tray->show();
}

void TfrmMain::showFromTray() {
    // Clears only the minimised flag, so a window that was maximised comes back maximised.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TfrmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Acts only on a change into the minimised state while a tray icon exists; without a tray the
    // window stays in the taskbar.
    if (event->type() != QEvent::WindowStateChange || !m_tray || !isMinimized()) return;
    // Hidden after the state change has been handled, so that the window
    // system does not show it again.
    QTimer::singleShot(0, this, [this] {
        // Checks again, because the window may have been restored before the deferred call ran.
        if (isMinimized()) hide();
    });
}

// Copies the core's ServerSettings into the settings page; the spin box's enabled state follows
// limitFileTrans.
void TfrmMain::readConfiguration() {
    const ServerSettings& s = m_core.settings();
    m_edtTcpPort->setText(QString::fromStdString(s.tcpPort));
    m_edtFtpPort->setText(QString::fromStdString(s.ftpPort));
    m_edtUdpPort->setText(QString::fromStdString(s.udpPort));
    m_edtDic->setText(QString::fromStdString(s.tempDic));
    m_cbLimitFile->setChecked(s.limitFileTrans);
    m_spedLimitFile->setValue(s.limitFileSize);
    m_spedLimitFile->setEnabled(s.limitFileTrans);
    m_cbEncrypt->setChecked(s.encryptMsg);
}

void TfrmMain::btnServerUpClick() {
    // Does nothing while running, so the button and the menu action cannot start the server twice.
    if (m_core.running()) return;
    // The settings are written into the core before start, so they keep the entered values even
    // when start fails. Port texts are trimmed; the folder text is not.
    ServerSettings& s = m_core.settings();
    s.tcpPort = m_edtTcpPort->text().trimmed().toStdString();
    s.ftpPort = m_edtFtpPort->text().trimmed().toStdString();
    s.udpPort = m_edtUdpPort->text().trimmed().toStdString();
    s.tempDic = m_edtDic->text().toStdString();
    s.limitFileTrans = m_cbLimitFile->isChecked();
    s.limitFileSize = m_spedLimitFile->value();
    s.encryptMsg = m_cbEncrypt->isChecked();
    auto started = m_core.start();
    if (!started) {
        // The stopped state shows it; the reason goes to the diagnostics.
        std::fprintf(stderr, "KivServer: %s\n", started.error().c_str());
        showRunning(false);
        return;
    }
    // Called only on success, so the address label and status text change only when the server
    // really runs.
    showRunning(true);
    // The core's address text is trimmed before display, for example dropping a trailing newline.
    m_lbIPs->setText(QString::fromStdString(m_core.addressText()).trimmed());
    m_stpServerStatus->setText(text("s_serverrun"));
}

void TfrmMain::btnServerStopClick(bool ask) {
    // A stopped server is ignored; with ask false, callers such as closeEvent skip the
    // confirmation because they have already asked.
    if (!m_core.running()) return;
    if (ask && !m_prompts.ask(this, text("s_stopserver"))) return;
    // The list is emptied before stopping, so updateOnlineCount shows 0. A later rowRemoved for
    // one of these ids finds no row and only recounts.
    m_lvClients->clear();
    m_core.stop();
    updateOnlineCount();
    showRunning(false);
    m_lbIPs->clear();
    m_stpServerStatus->setText(text("s_serverstop1"));
}

// Keeps the buttons, the menu actions and the window and tray icons consistent with a single
// running flag.
void TfrmMain::showRunning(bool running) {
    m_btnServerUp->setEnabled(!running);
    m_btnServerStop->setEnabled(running);
    m_actStart->setEnabled(!running);
    m_actStop->setEnabled(running);
    // While stopped, Start carries the green icon; while running, Stop carries the red one.
    m_btnServerUp->setIcon(running ? QIcon() : serverIcon(true));
    m_btnServerStop->setIcon(running ? serverIcon(false) : QIcon());
    setWindowIcon(serverIcon(running));
    if (m_tray) m_tray->setIcon(serverIcon(running));
}

void TfrmMain::addRow(quint64 id, const QStringList& columns) {
    // Sorting is off while the item is added and tagged, and re-enabling it places the new row in
    // the current sort order.
    m_lvClients->setSortingEnabled(false);
    auto* item = new QTreeWidgetItem(m_lvClients, columns);
    // The id in column 0's UserRole links the row to the core's client; updateRow, removeRow and
    // btnDisconnectClick all look it up there.
    item->setData(0, Qt::UserRole, QVariant::fromValue(id));
    m_lvClients->setSortingEnabled(true);
    updateOnlineCount();
}

void TfrmMain::updateRow(quint64 id, const QStringList& columns) {
    m_lvClients->setSortingEnabled(false);
    for (int i = 0; i < m_lvClients->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_lvClients->topLevelItem(i);
        // Every row with a matching id is updated. Only columns 0, 1 and 4 change; the IP and port
        // columns keep their values from addRow.
        if (item->data(0, Qt::UserRole).toULongLong() != id) continue;
        item->setText(0, columns.value(0));
        item->setText(1, columns.value(1));
        item->setText(4, columns.value(4));
    }
    m_lvClients->setSortingEnabled(true);
}

void TfrmMain::removeRow(quint64 id) {
    // Removes the first matching row only; an unknown id changes nothing but the count is still
    // refreshed.
    for (int i = 0; i < m_lvClients->topLevelItemCount(); ++i) {
        if (m_lvClients->topLevelItem(i)->data(0, Qt::UserRole).toULongLong() == id) {
            delete m_lvClients->takeTopLevelItem(i);
            break;
        }
    }
    updateOnlineCount();
}

// The count is the number of rows in the list, not a figure reported by the core.
void TfrmMain::updateOnlineCount() { m_lbOnlineNum->setText(QString::number(m_lvClients->topLevelItemCount())); }

void TfrmMain::btnDisconnectClick() {
    QTreeWidgetItem* item = m_lvClients->currentItem();
    if (!item) {
        // Without a current row nothing is sent and the user is warned.
        m_prompts.warn(this, text("s_selusr"));
        return;
    }
    if (!m_prompts.ask(this, text("s_suredis"))) return;
    // The client closes its connection on receipt; its row goes when it does.
    m_core.disconnectClient(item->data(0, Qt::UserRole).toULongLong());
}

void TfrmMain::refreshGrids() {
    // Rows follow the order that departments() returns. UserRole holds the key and UserRole + 1
    // the rights string, so Edit can rebuild a DepartmentRow without another query.
    auto depts = m_core.admin().departments();
    // The grid is cleared first, so a failed read leaves it empty and shows no old rows.
    m_gridDept->setRowCount(0);
    if (depts) {
        m_gridDept->setRowCount(static_cast<int>(depts->size()));
        for (int r = 0; r < m_gridDept->rowCount(); ++r) {
            const DepartmentRow& d = depts.value()[static_cast<std::size_t>(r)];
            auto* item = new QTableWidgetItem(QString::fromStdString(d.groupName));
            item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(d.id));
            item->setData(Qt::UserRole + 1, QString::fromStdString(d.rights));
            m_gridDept->setItem(r, 0, item);
        }
    } else {
        m_prompts.fail(this, QString::fromStdString(depts.error()));
    }
    // Users are reloaded even when the department read failed.
    refreshUsers();
}

void TfrmMain::refreshUsers() {
    auto users = m_core.admin().users();
    m_gridUser->setRowCount(0);
    if (!users) {
        m_prompts.fail(this, QString::fromStdString(users.error()));
        return;
    }
    m_gridUser->setRowCount(static_cast<int>(users->size()));
    for (int r = 0; r < m_gridUser->rowCount(); ++r) {
        const UserRow& u = users.value()[static_cast<std::size_t>(r)];
        // The order matches the column titles in buildUsersTab; the disabled flag is shown as
        // "True" or "False".
        const std::string values[17] = {u.userLog, u.firstName, u.lastName, u.deptName, u.gender, u.jobTitle,
                                        u.email,   u.address,   u.postCode, u.handSet,  u.phone,  u.state,
                                        u.city,    u.disabled ? "True" : "False", u.fax, u.birthday, u.remark};
        for (int c = 0; c < 17; ++c) {
            auto* item = new QTableWidgetItem(QString::fromStdString(values[c]));
            // Only column 0 carries the user's key, and Edit and Delete read it from there.
            if (c == 0) item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(u.id));
            m_gridUser->setItem(r, c, item);
        }
    }
}

void TfrmMain::btnAddDeptClick() {
    // A new department starts with id 0, an empty name and a rights string of nine '1' characters.
    TfrmGroup form(m_core.admin(), m_prompts, m_core.texts(), DepartmentRow{0, "", "111111111"}, this);
    if (runDialog(form) == QDialog::Accepted) refreshGrids();
}

void TfrmMain::btnEditDeptClick() {
    if (m_gridDept->rowCount() == 0) return;
    // currentRow is -1 when nothing is selected, and max turns that into row 0, so Edit and Delete
    // then act on the first row.
    const int row = std::max(0, m_gridDept->currentRow());
    QTableWidgetItem* item = m_gridDept->item(row, 0);
    DepartmentRow d{item->data(Qt::UserRole).toLongLong(), item->text().toStdString(),
                    item->data(Qt::UserRole + 1).toString().toStdString()};
    TfrmGroup form(m_core.admin(), m_prompts, m_core.texts(), d, this);
    if (runDialog(form) == QDialog::Accepted) refreshGrids();
}

void TfrmMain::btnDelDeptClick() {
    if (m_gridDept->rowCount() == 0) return;
    const int row = std::max(0, m_gridDept->currentRow());
    const std::int64_t id = m_gridDept->item(row, 0)->data(Qt::UserRole).toLongLong();
    // Confirmation comes first. A department with no users is deleted directly; otherwise
    // TfrmDelDept asks what happens to its users.
    if (!m_prompts.ask(this, text("s_sure"))) return;
    auto users = m_core.admin().countDepartmentUsers(id);
    if (!users) {
        m_prompts.fail(this, QString::fromStdString(users.error()));
        return;
    }
    if (users.value() == 0) {
        auto done = m_core.admin().deleteEmptyDepartment(id);
        // Even after a failure the grids are reloaded, so they show what the database now holds.
        if (!done) m_prompts.fail(this, QString::fromStdString(done.error()));
        refreshGrids();
        return;
    }
    TfrmDelDept form(m_core.admin(), m_prompts, m_core.texts(), id, this);
    runDialog(form);
    // Reloaded whatever the dialog returned; TfrmDelDept accepts only after a successful change.
    refreshGrids();
}

void TfrmMain::btnAddUserClick() {
    TfrmUser form(m_core.admin(), m_prompts, m_core.texts(), UserRow{}, this);
    if (runDialog(form) == QDialog::Accepted) refreshGrids();
}

void TfrmMain::btnEditUserClick() {
    if (m_gridUser->rowCount() == 0) return;
    const int row = std::max(0, m_gridUser->currentRow());
    // The key comes from the grid, but the full row is read again from the database, so the form
    // gets the current data.
    const std::int64_t id = m_gridUser->item(row, 0)->data(Qt::UserRole).toLongLong();
    auto users = m_core.admin().users();
    if (!users) {
        m_prompts.fail(this, QString::fromStdString(users.error()));
        return;
    }
    // If the key is no longer found, for example because the user was deleted meanwhile, the loop
    // ends without opening a form.
    for (const UserRow& u : users.value()) {
        if (u.id != id) continue;
        TfrmUser form(m_core.admin(), m_prompts, m_core.texts(), u, this);
        if (runDialog(form) == QDialog::Accepted) refreshGrids();
        return;
    }
}

void TfrmMain::btnDelUserClick() {
    if (m_gridUser->rowCount() == 0) return;
    const int row = std::max(0, m_gridUser->currentRow());
    const std::int64_t id = m_gridUser->item(row, 0)->data(Qt::UserRole).toLongLong();
    if (!m_prompts.ask(this, text("s_sure"))) return;
    // The grids are reloaded after a failed delete as well.
    auto done = m_core.admin().deleteUser(id);
    if (!done) m_prompts.fail(this, QString::fromStdString(done.error()));
    refreshGrids();
}

void TfrmMain::showHelp() {
    // The program's own help page; "help.chm" first when one is installed.
    const QStringList folders = {QString::fromStdString(m_core.home()), QCoreApplication::applicationDirPath()};
    // Search order: help.chm in the home folder, then in the application folder, then help.html in
    // the same two places. The first file that exists is opened.
    for (const QString& name : {QString("help.chm"), QString("help.html")}) {
        for (const QString& folder : folders) {
            const QString path = QDir(folder).filePath(name);
            if (QFileInfo::exists(path)) {
                QDesktopServices::openUrl(QUrl::fromLocalFile(path));
                return;
            }
        }
    }
    m_prompts.warn(this, "The help file is missing.");
}

void TfrmMain::showAbout() {
    // The version comes from QCoreApplication::applicationVersion, so it is empty unless the
    // application sets one.
    QMessageBox box(QMessageBox::NoIcon, "About", "Kiv Server\nVersion " + QCoreApplication::applicationVersion(),
                    QMessageBox::Ok, this);
    box.setIconPixmap(serverIcon(true).pixmap(32, 32));
    box.exec();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // After confirmation the server is stopped without a second question and the event loop ends.
    // When declined, Tag goes back to 0, so a later ordinary close is not taken for a tray exit.
    if (Tag == 9) {
        // "Exit" from the tray menu.
        if (m_prompts.ask(this, text("s_stopserver"))) {
            btnServerStopClick(false);
            event->accept();
            QCoreApplication::exit(0);
        } else {
            Tag = 0;
            event->ignore();
        }
        return;
    }
    if (!m_tray) {
        // Without a tray a hidden window could not be brought back: closing
        // asks whether to stop the server and end.
        if (m_prompts.ask(this, text("s_stopserver"))) {
            btnServerStopClick(false);
            event->accept();
            QCoreApplication::exit(0);
        } else {
            event->ignore();
        }
        return;
    }
    // With a tray the s_closeserver prompt comes first. On yes, a running server only hides the
    // window and keeps serving; a stopped server ends the program.
    if (!m_prompts.ask(this, text("s_closeserver"))) {
        event->ignore();
        return;
    }
    if (m_core.running()) {
        // The ignored close keeps the window object and the core alive; the tray's Show/Hide or a
        // double click brings the window back.
        hide();  // the server goes on serving from the tray
        event->ignore();
        return;
    }
    event->accept();
    QCoreApplication::exit(0);
}

}  // namespace kiv::server
