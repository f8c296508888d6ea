#include "server/console/ConsoleObserver.h"

#include <iostream>

namespace kiv::server {

namespace {

QStringList columnsOf(const ClientRow& r) {
    return {QString::fromStdString(r.userName), QString::fromStdString(r.department), QString::fromStdString(r.ip),
            QString::number(r.port), QString::fromStdString(r.signInTime)};
}

}  // namespace

ConsoleObserver::ConsoleObserver(QObject* parent) : QObject(parent) {}

// Signals cross to the GUI thread by a queued connection (the receiver lives there).
void ConsoleObserver::logLine(const std::string& line) { emit logLineAdded(QString::fromStdString(line)); }
void ConsoleObserver::clientAdded(const ClientRow& row) { emit rowAdded(row.id, columnsOf(row)); }
void ConsoleObserver::clientUpdated(const ClientRow& row) { emit rowUpdated(row.id, columnsOf(row)); }
void ConsoleObserver::clientRemoved(std::uint64_t id) { emit rowRemoved(id); }
void ConsoleObserver::onlineCountChanged(std::size_t) {}  // the console counts its rows
void ConsoleObserver::runningChanged(bool, const std::string&) {}  // the console drives Start and Stop itself
void ConsoleObserver::usersChanged() { emit usersTableChanged(); }
void ConsoleObserver::diagnostic(const std::string& text) { std::cerr << "KivServer: " << text << std::endl; }

}  // namespace kiv::server
