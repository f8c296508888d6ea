#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QSystemTrayIcon>

#include <array>
#include <functional>
#include <utility>

#include "server/core/ServerCore.h"

class QAction;
class QHBoxLayout;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTreeWidget;

namespace kiv::server {

class ConsoleObserver;
class ConsolePrompts;

// The server console, "Kiv Server Manager": start and stop, the settings
// page, the service log, the connected clients with Disconnect, and the
// department and user administration. Runs on the GUI thread; the server
// core reports to it through a ConsoleObserver.
class ConsoleWindow : public QMainWindow {
    Q_OBJECT
public:
    ConsoleWindow(ServerCore& core, ConsoleObserver& observer, ConsolePrompts& prompts, QWidget* parent = nullptr);

    // How modal forms are shown; tests replace it to fill and confirm them.
    std::function<int(QDialog&)> runDialog = [](QDialog& d) { return d.exec(); };

    // Reads the settings page into the core and starts; stopped state on failure.
    void startServer();
    // With `ask`, the administrator confirms first.
    void stopServer(bool ask = true);
    void disconnectSelectedClient();
    void addDepartment();
    void editDepartment();
    void deleteDepartment();
    void addUser();
    void editUser();
    void deleteUser();
    void refreshGrids();
    // The Users page again from the database (after a client changed its
    // password or details).
    void refreshUsers();
    void showHelp();
    void showAbout();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Minimising hides the window to the tray (when there is one).
    void changeEvent(QEvent* event) override;

private:
    void buildServerTab(QTabWidget* tabs);
    void buildClientsTab(QTabWidget* tabs);
    // The "Add", "Edit", "Delete" buttons of an administration page.
    QHBoxLayout* addEditDeleteRow(const std::array<std::pair<const char*, void (ConsoleWindow::*)()>, 3>& buttons);
    void buildDepartmentTab(QTabWidget* tabs);
    void buildUsersTab(QTabWidget* tabs);
    void buildMenus();
    void buildTray();
    // Shows the window again from the tray, no longer minimised.
    void showFromTray();
    // The tray menu's "Exit": asks whether to stop the server and end.
    void onTrayExit();
    void readConfiguration();
    void showRunning(bool running);
    void addRow(quint64 id, const QStringList& columns);
    void updateRow(quint64 id, const QStringList& columns);
    void removeRow(quint64 id);
    void updateOnlineCount();
    QString text(common::TextKey key) const;

    ServerCore& m_core;
    ConsolePrompts& m_prompts;

    QTabWidget* m_pages = nullptr;
    QTabWidget* m_serverPages = nullptr;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    QLabel* m_addressLabel = nullptr;
    QLineEdit* m_tcpPortEdit = nullptr;
    QLineEdit* m_ftpPortEdit = nullptr;
    QLineEdit* m_udpPortEdit = nullptr;
    QLineEdit* m_relayFolderEdit = nullptr;
    QCheckBox* m_limitFileSizeCheck = nullptr;
    QSpinBox* m_fileSizeLimitSpin = nullptr;
    QCheckBox* m_encryptCheck = nullptr;
    QPlainTextEdit* m_log = nullptr;
    QLabel* m_onlineCountLabel = nullptr;
    QTreeWidget* m_clientList = nullptr;
    QTableWidget* m_departmentGrid = nullptr;
    QTableWidget* m_userGrid = nullptr;
    QLabel* m_statusLabel = nullptr;
    QAction* m_startAction = nullptr;
    QAction* m_stopAction = nullptr;
    QSystemTrayIcon* m_trayIcon = nullptr;
    // The close under way came from the tray menu's "Exit".
    bool m_exitFromTray = false;
};

}  // namespace kiv::server
