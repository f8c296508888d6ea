#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <optional>

class QDBusPendingCallWatcher;

namespace kiv::client {

// Shows the client's balloons through the desktop's notification service
// (org.freedesktop.Notifications, method Notify) where there is no tray to
// show them. Texts are shown as plain text: the summary is never read as
// markup, and the body is escaped when the service says it reads markup
// ("body-markup" among its capabilities, asked before the first
// notification).
//
// Like a tray, it shows one balloon at a time: each notification replaces
// the one shown before, and while the service has not yet answered, only
// the newest notification waits (a burst shows its last one).
//
// Every call is asynchronous: a missing, slow or failing service never
// holds the GUI thread; what it does not take is dropped with a log line.
// GUI thread only.
class DesktopNotifier : public QObject {
    Q_OBJECT
  public:
    static constexpr int kCallTimeoutMs = 5000;

    // Talks to the service on `bus` (normally the session bus).
    explicit DesktopNotifier(QDBusConnection bus, QObject* parent = nullptr);

    // Shows `title` (empty: the program's name) over `text` for `seconds`;
    // `warning` picks the warning icon instead of the information icon.
    void notify(const QString& title, const QString& text, bool warning, int seconds);

    // `text` with & < > written as entities, for a body read as markup.
    static QString escapeMarkup(const QString& text);

  private:
    struct Notification {
        QString title, text;
        bool warning;
        int seconds;
    };
    // Hands the waiting notification on when no call is under way.
    void pump();
    void capabilitiesAnswered(QDBusPendingCallWatcher* watcher);
    void notifyAnswered(QDBusPendingCallWatcher* watcher);

    QDBusConnection m_bus;
    std::optional<bool> m_bodyMarkup;  // known once the service answered
    uint m_shownId = 0;                // the service's id of the one shown last
    bool m_calling = false;            // a call to the service is under way
    std::optional<Notification> m_waiting;
};

}  // namespace kiv::client
