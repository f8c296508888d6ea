/*
 * Builds the server console's main window: four tabs for the server's controls and log, the active
 * clients, departments and users, plus menus and a tray icon when the system offers one. Start
 * copies the form into the core's settings before starting the core, and Stop clears the client
 * list before stopping it; showRunning keeps buttons, menu actions and icons in step. Client rows
 * arrive as signals from ConsoleObserver and are matched by the id kept in each row's first
 * column. Department and user grids are reloaded from the core's admin after editor dialogs.
 * Closing either ends the program or, while serving with a tray, hides the window.
 */
#include "server/console/ConsoleWindow.h"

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

#include "common/TextKeys.h"
#include "server/console/ConsoleObserver.h"
#include "server/console/ConsolePrompts.h"
#include "server/console/DeleteDepartmentDialog.h"
#include "server/console/DepartmentEditor.h"
#include "server/console/UserEditor.h"

namespace kiv::server {

namespace {

// Draws the 32-pixel icon: a rounded square, green when `running` and red otherwise, with three
// white strokes on it.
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

// Creates an unparented table that selects whole rows one at a time and cannot be edited; the
// layout it is added to takes ownership.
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

// Tabs, status bar, menus and tray are built before the observer is connected and data is read,
// since readConfiguration and refreshGrids fill widgets that must already exist.
ConsoleWindow::ConsoleWindow(ServerCore& core, ConsoleObserver& observer, ConsolePrompts& prompts, QWidget* parent)
    : QMainWindow(parent), m_core(core), m_prompts(prompts) {
    setObjectName("ConsoleWindow");
    setWindowTitle("Kiv Server Manager");
    setWindowIcon(serverIcon(false));
    m_pages = new QTabWidget;
    m_pages->setObjectName("pcMain");
    // The tab order fixes the indices the View menu switches to: 0 server, 1 active users, 2
    // department, 3 users.
    buildServerTab(m_pages);
    buildClientsTab(m_pages);
    buildDepartmentTab(m_pages);
    buildUsersTab(m_pages);
    setCentralWidget(m_pages);
    m_statusLabel = new QLabel("Server status:");
    m_statusLabel->setObjectName("stpServerStatus");
    statusBar()->addWidget(m_statusLabel, 1);
    buildMenus();
    buildTray();

    connect(&observer, &ConsoleObserver::logLineAdded, this, [this](const QString& line) { m_log->appendPlainText(line); });
    connect(&observer, &ConsoleObserver::rowAdded, this, &ConsoleWindow::addRow);
    connect(&observer, &ConsoleObserver::rowUpdated, this, &ConsoleWindow::updateRow);
    connect(&observer, &ConsoleObserver::rowRemoved, this, &ConsoleWindow::removeRow);
    connect(&observer, &ConsoleObserver::usersTableChanged, this, &ConsoleWindow::refreshUsers);

    // Settings fill the form before the grids are read; a failing grid read shows a failure box
    // during construction.
    readConfiguration();
    refreshGrids();
    resize(760, 520);
}

// Looks `key` up in the core's translation table; column titles, prompts and status texts all go
// through here.
QString ConsoleWindow::text(common::TextKey key) const { return QString::fromStdString(m_core.texts().text(key)); }

void ConsoleWindow::buildServerTab(QTabWidget* tabs) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* top = new QHBoxLayout;
    m_startButton = new QPushButton("Start");
    m_startButton->setObjectName("btnServerUp");
    m_stopButton = new QPushButton("Stop");
    m_stopButton->setObjectName("btnServerStop");
    // Stop starts disabled; showRunning flips both buttons and both menu actions together.
    m_stopButton->setEnabled(false);
    connect(m_startButton, &QPushButton::clicked, this, [this] { startServer(); });
    // The button asks before stopping; closeEvent calls stopServer(false) only after asking its
    // own question.
    connect(m_stopButton, &QPushButton::clicked, this, [this] { stopServer(true); });
    top->addWidget(m_startButton);
    top->addWidget(m_stopButton);
    top->addSpacing(20);
    top->addWidget(new QLabel("Server address:"), 0, Qt::AlignTop);
    m_addressLabel = new QLabel;
    m_addressLabel->setObjectName("lbIPs");
    m_addressLabel->setTextFormat(Qt::PlainText);  // the addresses as the configuration has them
    m_addressLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(m_addressLabel, 1, Qt::AlignTop);
    layout->addLayout(top);

    m_serverPages = new QTabWidget;
    m_serverPages->setObjectName("pcServer");
    auto* config = new QWidget;
    auto* form = new QGridLayout(config);
    m_tcpPortEdit = new QLineEdit;
    m_tcpPortEdit->setObjectName("edtTcpPort");
    m_ftpPortEdit = new QLineEdit;
    m_ftpPortEdit->setObjectName("edtFtpPort");
    m_udpPortEdit = new QLineEdit;
    m_udpPortEdit->setObjectName("edtUdpPort");
    form->addWidget(new QLabel("TCP server port:"), 0, 0);
    form->addWidget(m_tcpPortEdit, 0, 1);
    form->addWidget(new QLabel("FTP server port:"), 1, 0);
    form->addWidget(m_ftpPortEdit, 1, 1);
    form->addWidget(new QLabel("UDP server port:"), 2, 0);
    form->addWidget(m_udpPortEdit, 2, 1);
    // The relay folder is chosen through config.ini; its field stays hidden.
    auto* dicLabel = new QLabel("File upload from clients will be temporarily put in this folder:");
    m_relayFolderEdit = new QLineEdit;
    m_relayFolderEdit->setObjectName("edtDic");
    auto* browse = new QPushButton("...");
    dicLabel->hide();
    m_relayFolderEdit->hide();
    browse->hide();
    form->addWidget(dicLabel, 3, 0, 1, 2);
    form->addWidget(m_relayFolderEdit, 4, 0);
    form->addWidget(browse, 4, 1);
    m_limitFileSizeCheck = new QCheckBox("File size limit:");
    m_limitFileSizeCheck->setObjectName("cbLimitFile");
    m_fileSizeLimitSpin = new QSpinBox;
    m_fileSizeLimitSpin->setObjectName("spedLimitFile");
    // The limit is accepted from 1 to 1000 MB; the default 3 is replaced by readConfiguration.
    m_fileSizeLimitSpin->setRange(1, 1000);
    m_fileSizeLimitSpin->setValue(3);
    auto* limitRow = new QHBoxLayout;
    limitRow->addWidget(m_fileSizeLimitSpin);
    limitRow->addWidget(new QLabel("MB upload"));
    limitRow->addStretch();
    form->addWidget(m_limitFileSizeCheck, 5, 0);
    form->addLayout(limitRow, 5, 1);
    m_encryptCheck = new QCheckBox("Encrypt message");
    m_encryptCheck->setObjectName("cbEncrypt");
    m_encryptCheck->setChecked(true);
    form->addWidget(m_encryptCheck, 6, 0, 1, 2);
    auto* notice = new QLabel("You must stop and restart server before the new settings will take effect.");
    notice->setWordWrap(true);
    form->addWidget(notice, 7, 0, 1, 2);
    form->setRowStretch(8, 1);
    // The spin box follows the check box; readConfiguration also sets it directly, since
    // setChecked with an unchanged value emits no toggled signal.
    connect(m_limitFileSizeCheck, &QCheckBox::toggled, m_fileSizeLimitSpin, &QSpinBox::setEnabled);
    m_serverPages->addTab(config, "Server configuration");

    auto* logs = new QWidget;
    auto* logLayout = new QVBoxLayout(logs);
    auto* clear = new QPushButton("Clear");
    clear->setObjectName("btnClear");
    m_log = new QPlainTextEdit;
    m_log->setObjectName("mmlog");
    m_log->setReadOnly(true);
    m_log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(clear, &QPushButton::clicked, m_log, &QPlainTextEdit::clear);
    logLayout->addWidget(clear, 0, Qt::AlignLeft);
    logLayout->addWidget(m_log);
    m_serverPages->addTab(logs, "Service logs");
    layout->addWidget(m_serverPages);
    tabs->addTab(page, "Server");
}

void ConsoleWindow::buildClientsTab(QTabWidget* tabs) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* top = new QHBoxLayout;
    auto* disconnect = new QPushButton("Disconnect");
    disconnect->setObjectName("btnDisconnect");
    connect(disconnect, &QPushButton::clicked, this, &ConsoleWindow::disconnectSelectedClient);
    top->addWidget(disconnect);
    top->addSpacing(20);
    top->addWidget(new QLabel("Users online :"));
    m_onlineCountLabel = new QLabel("0");
    m_onlineCountLabel->setObjectName("lbOnlineNum");
    top->addWidget(m_onlineCountLabel);
    top->addStretch();
    layout->addLayout(top);
    m_clientList = new QTreeWidget;
    m_clientList->setObjectName("lvClients");
    m_clientList->setRootIsDecorated(false);
    // Column order must match the list ConsoleObserver builds for each row: name, department,
    // address, port, sign-in time; updateRow writes columns 0, 1 and 4 by position.
    m_clientList->setHeaderLabels({text(keys::kUsername), text(keys::kDept), text(keys::kIP), text(keys::kPort), text(keys::kSignintime)});
    // Font name and size come from the texts; a size that is not a number converts to 0.
    m_clientList->setFont(QFont(text(keys::kFont), text(keys::kFontsize).toInt()));
    m_clientList->setSortingEnabled(true);
    m_clientList->sortByColumn(0, Qt::AscendingOrder);
    m_clientList->header()->resizeSection(0, 140);
    m_clientList->header()->resizeSection(4, 160);
    layout->addWidget(m_clientList);
    tabs->addTab(page, "Active Users");
}

// Lays out Add, Edit and Delete buttons, pairing caption i with object name and slot i of
// `buttons`; the closing stretch keeps them at the left.
QHBoxLayout* ConsoleWindow::addEditDeleteRow(
    const std::array<std::pair<const char*, void (ConsoleWindow::*)()>, 3>& buttons) {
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

void ConsoleWindow::buildDepartmentTab(QTabWidget* tabs) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(addEditDeleteRow({{{"btnAddDept", &ConsoleWindow::addDepartment},
                                        {"btnEditDept", &ConsoleWindow::editDepartment},
                                        {"btnDelDept", &ConsoleWindow::deleteDepartment}}}));
    m_departmentGrid = readOnlyGrid("gridehDept");
    m_departmentGrid->setColumnCount(1);
    m_departmentGrid->setHorizontalHeaderLabels({text(keys::kDept)});
    m_departmentGrid->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_departmentGrid);
    tabs->addTab(page, "Department");
}

void ConsoleWindow::buildUsersTab(QTabWidget* tabs) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(addEditDeleteRow({{{"btnAddUser", &ConsoleWindow::addUser},
                                        {"btnEditUser", &ConsoleWindow::editUser},
                                        {"btnDelUser", &ConsoleWindow::deleteUser}}}));
    m_userGrid = readOnlyGrid("gridehUser");
    // English: the last name has its column.
    const std::pair<common::TextKey, int> columns[] = {
        {keys::kUsername, 100}, {keys::kFirstname, 100}, {keys::kLastname, 100}, {keys::kDept, 100},  {keys::kGender, 100},
        {keys::kJobtitle, 100}, {keys::kEmail, 160},     {keys::kAddress, 200},  {keys::kPostcode, 100}, {keys::kCellular, 200},
        {keys::kPhone, 200},    {keys::kState, 100},     {keys::kCity, 100},     {keys::kDisable, 100}, {keys::kFax, 100},
        {keys::kBirthday, 100}, {keys::kRemark, 300}};
    // This count, the width loop below and the values array in refreshUsers must all agree with
    // `columns`, entry for entry and in the same order.
    m_userGrid->setColumnCount(17);
    QStringList titles;
    for (const auto& [key, width] : columns) titles << text(key);
    m_userGrid->setHorizontalHeaderLabels(titles);
    for (int i = 0; i < 17; ++i) m_userGrid->setColumnWidth(i, columns[i].second);
    layout->addWidget(m_userGrid);
    tabs->addTab(page, "Users");
}

void ConsoleWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu("File");
    // Menu actions mirror the Start and Stop buttons, including the question before stopping.
    m_startAction = file->addAction("Start Server", this, [this] { startServer(); });
    m_startAction->setObjectName("actStart");
    m_stopAction = file->addAction("Stop Server", this, [this] { stopServer(true); });
    m_stopAction->setObjectName("actStop");
    m_stopAction->setEnabled(false);
    file->addSeparator();
    file->addAction("Exit", this, [this] { close(); });
    QMenu* view = menuBar()->addMenu("View");
    view->addAction("Server configuration", this, [this] {
        // Server tab, then its configuration page; Service logs selects page 1 of the same inner
        // tabs.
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
    help->addAction("Content", this, &ConsoleWindow::showHelp);
    help->addAction("About", this, &ConsoleWindow::showAbout);
}

void ConsoleWindow::buildTray() {
    // Without a system tray m_trayIcon stays null; changeEvent then never hides the window, and
    // closeEvent takes its no-tray branch.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    m_trayIcon = new QSystemTrayIcon(serverIcon(false), this);
    m_trayIcon->setToolTip("Kiv Server");
    auto* menu = new QMenu(this);
    // Toggles visibility; showing goes through showFromTray so a minimized window comes back
    // restored.
    menu->addAction("Show/Hide", this, [this] {
        if (isVisible()) {
            hide();
        } else {
            showFromTray();
        }
    });
    menu->addAction("Exit", this, &ConsoleWindow::onTrayExit);
    m_trayIcon->setContextMenu(menu);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick) showFromTray();
    });
    m_trayIcon->show();
}

// Marks the close as an exit from the tray, so closeEvent asks whether to stop the server and ends
// the program on Yes; on No it clears the flag again.
void ConsoleWindow::onTrayExit() {
    m_exitFromTray = true;
    show();
    close();
}

// Clears only the minimized bit, keeping any maximized state, then brings the window to the front
// and gives it focus.
void ConsoleWindow::showFromTray() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void ConsoleWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !m_trayIcon || !isMinimized()) return;
    // Hidden after the state change has been handled, so that the window
    // system does not show it again.
    QTimer::singleShot(0, this, [this] {
        // Checked again when the timer fires, since the window may have been restored in between.
        if (isMinimized()) hide();
    });
}

// Copies the core's settings into the form, the spin box's enabled state following the limit flag.
void ConsoleWindow::readConfiguration() {
    const ServerSettings& s = m_core.settings();
    m_tcpPortEdit->setText(QString::fromStdString(s.tcpPort));
    m_ftpPortEdit->setText(QString::fromStdString(s.ftpPort));
    m_udpPortEdit->setText(QString::fromStdString(s.udpPort));
    m_relayFolderEdit->setText(QString::fromStdString(s.tempDic));
    m_limitFileSizeCheck->setChecked(s.limitFileTrans);
    m_fileSizeLimitSpin->setValue(s.limitFileSize);
    m_fileSizeLimitSpin->setEnabled(s.limitFileTrans);
    m_encryptCheck->setChecked(s.encryptMsg);
}

// Does nothing while running. Otherwise the form is written into the core's settings before
// start(), so a failed start still leaves them changed; port texts are trimmed, the folder text is
// not.
void ConsoleWindow::startServer() {
    if (m_core.running()) return;
    ServerSettings& s = m_core.settings();
    s.tcpPort = m_tcpPortEdit->text().trimmed().toStdString();
    s.ftpPort = m_ftpPortEdit->text().trimmed().toStdString();
    s.udpPort = m_udpPortEdit->text().trimmed().toStdString();
    s.tempDic = m_relayFolderEdit->text().toStdString();
    s.limitFileTrans = m_limitFileSizeCheck->isChecked();
    s.limitFileSize = m_fileSizeLimitSpin->value();
    s.encryptMsg = m_encryptCheck->isChecked();
    auto started = m_core.start();
    if (!started) {
        // The stopped state shows it; the reason goes to the diagnostics.
        std::fprintf(stderr, "KivServer: %s\n", started.error().c_str());
        showRunning(false);
        return;
    }
    showRunning(true);
    // Trimmed so surrounding whitespace and line breaks do not show in the label.
    m_addressLabel->setText(QString::fromStdString(m_core.addressText()).trimmed());
    m_statusLabel->setText(text(keys::kServerrun));
}

// Does nothing when stopped; with `ask`, answering No leaves the server running.
void ConsoleWindow::stopServer(bool ask) {
    if (!m_core.running()) return;
    if (ask && !m_prompts.ask(this, text(keys::kStopserver))) return;
    // Rows are cleared before stopping; removal signals that arrive afterwards find no matching id
    // and only recount.
    m_clientList->clear();
    m_core.stop();
    updateOnlineCount();
    showRunning(false);
    m_addressLabel->clear();
    m_statusLabel->setText(text(keys::kServerstop1));
}

// Start shows the green icon only while stopped and Stop the red one only while running; window
// and tray icons show the current state.
void ConsoleWindow::showRunning(bool running) {
    m_startButton->setEnabled(!running);
    m_stopButton->setEnabled(running);
    m_startAction->setEnabled(!running);
    m_stopAction->setEnabled(running);
    m_startButton->setIcon(running ? QIcon() : serverIcon(true));
    m_stopButton->setIcon(running ? serverIcon(false) : QIcon());
    setWindowIcon(serverIcon(running));
    if (m_trayIcon) m_trayIcon->setIcon(serverIcon(running));
}

// Sorting is off while the row is added and its id stored, then turned on again so the list
// resorts once with the row in place. The id in column 0 is how updateRow, removeRow and
// Disconnect find the row.
void ConsoleWindow::addRow(quint64 id, const QStringList& columns) {
    m_clientList->setSortingEnabled(false);
    auto* item = new QTreeWidgetItem(m_clientList, columns);
    item->setData(0, Qt::UserRole, QVariant::fromValue(id));
    m_clientList->setSortingEnabled(true);
    updateOnlineCount();
}

// Replaces name, department and sign-in time in every row with this id; address and port stay as
// added. A shorter `columns` list yields empty texts.
void ConsoleWindow::updateRow(quint64 id, const QStringList& columns) {
    m_clientList->setSortingEnabled(false);
    for (int i = 0; i < m_clientList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_clientList->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toULongLong() != id) continue;
        item->setText(0, columns.value(0));
        item->setText(1, columns.value(1));
        item->setText(4, columns.value(4));
    }
    m_clientList->setSortingEnabled(true);
}

// Deletes the first row with this id; an unknown id only refreshes the count.
void ConsoleWindow::removeRow(quint64 id) {
    for (int i = 0; i < m_clientList->topLevelItemCount(); ++i) {
        if (m_clientList->topLevelItem(i)->data(0, Qt::UserRole).toULongLong() == id) {
            delete m_clientList->takeTopLevelItem(i);
            break;
        }
    }
    updateOnlineCount();
}

// The count shown is the number of rows in the list, not a figure from the core.
void ConsoleWindow::updateOnlineCount() { m_onlineCountLabel->setText(QString::number(m_clientList->topLevelItemCount())); }

// Warns when nothing is selected and asks before disconnecting; the row itself is left in place
// here.
void ConsoleWindow::disconnectSelectedClient() {
    QTreeWidgetItem* item = m_clientList->currentItem();
    if (!item) {
        m_prompts.warn(this, text(keys::kSelusr));
        return;
    }
    if (!m_prompts.ask(this, text(keys::kSuredis))) return;
    // The client closes its connection on receipt; its row goes when it does.
    m_core.disconnectClient(item->data(0, Qt::UserRole).toULongLong());
}

// Reloads departments, then users. Each department item keeps its id under UserRole and its rights
// text under UserRole + 1, which editDepartment reads back. On a read error the grid stays empty
// and a failure box shows; users are refreshed either way.
void ConsoleWindow::refreshGrids() {
    auto depts = m_core.admin().departments();
    m_departmentGrid->setRowCount(0);
    if (depts) {
        m_departmentGrid->setRowCount(static_cast<int>(depts->size()));
        for (int r = 0; r < m_departmentGrid->rowCount(); ++r) {
            const DepartmentRow& d = depts.value()[static_cast<std::size_t>(r)];
            auto* item = new QTableWidgetItem(QString::fromStdString(d.groupName));
            item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(d.id));
            item->setData(Qt::UserRole + 1, QString::fromStdString(d.rights));
            m_departmentGrid->setItem(r, 0, item);
        }
    } else {
        m_prompts.fail(this, QString::fromStdString(depts.error()));
    }
    refreshUsers();
}

void ConsoleWindow::refreshUsers() {
    auto users = m_core.admin().users();
    // Emptied before the check, so a failed read leaves the grid empty.
    m_userGrid->setRowCount(0);
    if (!users) {
        m_prompts.fail(this, QString::fromStdString(users.error()));
        return;
    }
    m_userGrid->setRowCount(static_cast<int>(users->size()));
    for (int r = 0; r < m_userGrid->rowCount(); ++r) {
        const UserRow& u = users.value()[static_cast<std::size_t>(r)];
        // Values follow the column order of buildUsersTab; the disabled flag shows as the text
        // True or False.
        const std::string values[17] = {u.userLog, u.firstName, u.lastName, u.deptName, u.gender, u.jobTitle,
                                        u.email,   u.address,   u.postCode, u.handSet,  u.phone,  u.state,
                                        u.city,    u.disabled ? "True" : "False", u.fax, u.birthday, u.remark};
        for (int c = 0; c < 17; ++c) {
            auto* item = new QTableWidgetItem(QString::fromStdString(values[c]));
            // Only column 0 holds the user id, which editUser and deleteUser read.
            if (c == 0) item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(u.id));
            m_userGrid->setItem(r, c, item);
        }
    }
}

void ConsoleWindow::addDepartment() {
    // A new department has id 0, an empty name and the rights text "111111111"; the grids reload
    // only if the dialog is accepted.
    DepartmentEditor form(m_core.admin(), m_prompts, m_core.texts(), DepartmentRow{0, "", "111111111"}, this);
    if (runDialog(form) == QDialog::Accepted) refreshGrids();
}

void ConsoleWindow::editDepartment() {
    if (m_departmentGrid->rowCount() == 0) return;
    // With no current row (-1) the first row is used; an empty grid has already returned.
    const int row = std::max(0, m_departmentGrid->currentRow());
    QTableWidgetItem* item = m_departmentGrid->item(row, 0);
    // The row is rebuilt from the grid item: id and rights from its stored data, name from its
    // text.
    DepartmentRow d{item->data(Qt::UserRole).toLongLong(), item->text().toStdString(),
                    item->data(Qt::UserRole + 1).toString().toStdString()};
    DepartmentEditor form(m_core.admin(), m_prompts, m_core.texts(), d, this);
    if (runDialog(form) == QDialog::Accepted) refreshGrids();
}

void ConsoleWindow::deleteDepartment() {
    if (m_departmentGrid->rowCount() == 0) return;
    const int row = std::max(0, m_departmentGrid->currentRow());
    const std::int64_t id = m_departmentGrid->item(row, 0)->data(Qt::UserRole).toLongLong();
    // After Yes, a department with no users is deleted at once; otherwise DeleteDepartmentDialog
    // handles its users. The grids reload whatever the outcome, failures included.
    if (!m_prompts.ask(this, text(keys::kSure))) return;
    auto users = m_core.admin().countDepartmentUsers(id);
    if (!users) {
        m_prompts.fail(this, QString::fromStdString(users.error()));
        return;
    }
    if (users.value() == 0) {
        auto done = m_core.admin().deleteEmptyDepartment(id);
        if (!done) m_prompts.fail(this, QString::fromStdString(done.error()));
        refreshGrids();
        return;
    }
    DeleteDepartmentDialog form(m_core.admin(), m_prompts, m_core.texts(), id, this);
    runDialog(form);
    refreshGrids();
}

void ConsoleWindow::addUser() {
    // A default UserRow starts the editor for a new user.
    UserEditor form(m_core.admin(), m_prompts, m_core.texts(), UserRow{}, this);
    if (runDialog(form) == QDialog::Accepted) refreshGrids();
}

void ConsoleWindow::editUser() {
    if (m_userGrid->rowCount() == 0) return;
    const int row = std::max(0, m_userGrid->currentRow());
    const std::int64_t id = m_userGrid->item(row, 0)->data(Qt::UserRole).toLongLong();
    // Users are read again so the editor gets the full row; if the id is no longer there, nothing
    // happens.
    auto users = m_core.admin().users();
    if (!users) {
        m_prompts.fail(this, QString::fromStdString(users.error()));
        return;
    }
    for (const UserRow& u : users.value()) {
        if (u.id != id) continue;
        UserEditor form(m_core.admin(), m_prompts, m_core.texts(), u, this);
        if (runDialog(form) == QDialog::Accepted) refreshGrids();
        return;
    }
}

void ConsoleWindow::deleteUser() {
    if (m_userGrid->rowCount() == 0) return;
    const int row = std::max(0, m_userGrid->currentRow());
    const std::int64_t id = m_userGrid->item(row, 0)->data(Qt::UserRole).toLongLong();
    // Asks first; the grids reload even after a failed delete, once its failure box is closed.
    if (!m_prompts.ask(this, text(keys::kSure))) return;
    auto done = m_core.admin().deleteUser(id);
    if (!done) m_prompts.fail(this, QString::fromStdString(done.error()));
    refreshGrids();
}

void ConsoleWindow::showHelp() {
    // The program's own help page; "help.chm" first when one is installed.
    const QStringList folders = {QString::fromStdString(m_core.home()), QCoreApplication::applicationDirPath()};
    // Names are tried in the outer loop, so help.chm in either folder is preferred over help.html
    // in the core's home folder.
    for (const QString& name : {QString("help.chm"), QString("help.html")}) {
        for (const QString& folder : folders) {
            const QString path = QDir(folder).filePath(name);
            if (QFileInfo::exists(path)) {
                QDesktopServices::openUrl(QUrl::fromLocalFile(path));
                return;
            }
        }
    }
    // This text is fixed, not taken from the translation table.
    m_prompts.warn(this, "The help file is missing.");
}

void ConsoleWindow::showAbout() {
    QMessageBox box(QMessageBox::NoIcon, "About", "Kiv Server\nVersion " + QCoreApplication::applicationVersion(),
                    QMessageBox::Ok, this);
    box.setIconPixmap(serverIcon(true).pixmap(32, 32));
    box.exec();
}

// Three paths: an exit from the tray, a window without a tray, and an ordinary close with a tray.
// Yes on a stop question stops without asking again and ends the event loop with code 0.
void ConsoleWindow::closeEvent(QCloseEvent* event) {
    if (m_exitFromTray) {
        if (m_prompts.ask(this, text(keys::kStopserver))) {
            stopServer(false);
            event->accept();
            QCoreApplication::exit(0);
        } else {
            // Clears the flag so a later close from the window takes the ordinary path.
            m_exitFromTray = false;
            event->ignore();
        }
        return;
    }
    if (!m_trayIcon) {
        // Without a tray a hidden window could not be brought back: closing
        // asks whether to stop the server and end.
        if (m_prompts.ask(this, text(keys::kStopserver))) {
            stopServer(false);
            event->accept();
            QCoreApplication::exit(0);
        } else {
            event->ignore();
        }
        return;
    }
    // With a tray the question is whether to close; Yes while running hides the window and keeps
    // serving, Yes while stopped ends the program.
    if (!m_prompts.ask(this, text(keys::kCloseserver))) {
        event->ignore();
        return;
    }
    if (m_core.running()) {
        hide();  // the server goes on serving from the tray
        event->ignore();
        return;
    }
    event->accept();
    QCoreApplication::exit(0);
}

}  // namespace kiv::server
