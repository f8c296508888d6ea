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
class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    TfrmMain(ServerCore& core, ConsoleObserver& observer, ConsolePrompts& prompts, QWidget* parent = nullptr);

    // How modal forms are shown; tests replace it to fill and confirm them.
    std::function<int(QDialog&)> runDialog = [](QDialog& d) { return d.exec(); };

    // Where the close came from: 9 for the tray menu's "Exit".
    int Tag = 0;

    // Reads the settings page into the core and starts; stopped state on failure.
    void btnServerUpClick();
    // With `ask`, the administrator confirms first.
    void btnServerStopClick(bool ask = true);
    void btnDisconnectClick();
    void btnAddDeptClick();
    void btnEditDeptClick();
    void btnDelDeptClick();
    void btnAddUserClick();
    void btnEditUserClick();
    void btnDelUserClick();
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
    QHBoxLayout* addEditDeleteRow(const std::array<std::pair<const char*, void (TfrmMain::*)()>, 3>& buttons);
    void buildDepartmentTab(QTabWidget* tabs);
    void buildUsersTab(QTabWidget* tabs);
    void buildMenus();
    void buildTray();
    // Shows the window again from the tray, no longer minimised.
    void showFromTray();
    void readConfiguration();
    void showRunning(bool running);
    void addRow(quint64 id, const QStringList& columns);
    void updateRow(quint64 id, const QStringList& columns);
    void removeRow(quint64 id);
    void updateOnlineCount();
    QString text(const char* key) const;

    ServerCore& m_core;
    ConsolePrompts& m_prompts;

    QTabWidget* m_pages = nullptr;
    QTabWidget* m_serverPages = nullptr;
    QPushButton* m_btnServerUp = nullptr;
    QPushButton* m_btnServerStop = nullptr;
    QLabel* m_lbIPs = nullptr;
    QLineEdit* m_edtTcpPort = nullptr;
    QLineEdit* m_edtFtpPort = nullptr;
    QLineEdit* m_edtUdpPort = nullptr;
    QLineEdit* m_edtDic = nullptr;
    QCheckBox* m_cbLimitFile = nullptr;
    QSpinBox* m_spedLimitFile = nullptr;
    QCheckBox* m_cbEncrypt = nullptr;
    QPlainTextEdit* m_mmlog = nullptr;
    QLabel* m_lbOnlineNum = nullptr;
    QTreeWidget* m_lvClients = nullptr;
    QTableWidget* m_gridDept = nullptr;
    QTableWidget* m_gridUser = nullptr;
    QLabel* m_stpServerStatus = nullptr;
    QAction* m_actStart = nullptr;
    QAction* m_actStop = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
};

}  // namespace kiv::server
