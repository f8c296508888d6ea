#pragma once

#include <QObject>
#include <QString>

#include "server/core/ServerObserver.h"

namespace kiv::server {

// Hands the server core's events to the GUI thread as queued signals.
// Diagnostics also go to standard error.
class ConsoleObserver : public QObject, public ServerObserver {
    Q_OBJECT
public:
    explicit ConsoleObserver(QObject* parent = nullptr);

    void logLine(const std::string& line) override;
    void clientAdded(const ClientRow& row) override;
    void clientUpdated(const ClientRow& row) override;
    void clientRemoved(std::uint64_t id) override;
    void onlineCountChanged(std::size_t count) override;
    void runningChanged(bool running, const std::string& addressText) override;
    void diagnostic(const std::string& text) override;
    void usersChanged() override;

signals:
    void logLineAdded(const QString& line);
    void rowAdded(quint64 id, const QStringList& columns);
    void rowUpdated(quint64 id, const QStringList& columns);
    void rowRemoved(quint64 id);
    void usersTableChanged();
};

}  // namespace kiv::server
