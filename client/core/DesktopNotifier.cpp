/*
 * Sends notifications to the desktop's freedesktop notification service over D-Bus, with at most
 * one asynchronous call out at a time. notify() stores only the newest notification in m_waiting
 * and calls pump(). While it is not yet known whether the service reads body markup, pump() asks
 * GetCapabilities first; once that is known, it sends Notify. Each answer handler clears m_calling
 * and pumps again, so a notification that arrived during a call goes out next. On an error the
 * handlers drop the waiting notification or forget the capabilities, so that the service is asked
 * about them again.
 */
#include "client/core/DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QVariantMap>

namespace kiv::client {

namespace {

const QString kService = "org.freedesktop.Notifications";
const QString kPath = "/org/freedesktop/Notifications";
const QString kInterface = "org.freedesktop.Notifications";
const QString kProgramName = "Kiv Client";

}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)) {}

QString DesktopNotifier::escapeMarkup(const QString& text) {
    QString out;
    out.reserve(text.size());
    // Only the three markup characters change, so "a<b & c" becomes "a&lt;b &amp; c"; quotes and
    // every other character pass through as they are.
    for (const QChar c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

void DesktopNotifier::notify(const QString& title, const QString& text, bool warning, int seconds) {
    // Overwrites any notification still waiting, so a burst of calls during one D-Bus call sends
    // only the last of them.
    m_waiting = Notification{title, text, warning, seconds};
    pump();
}

void DesktopNotifier::pump() {
    // While a call is out, the answer handler calls pump() again, so nothing waiting is lost by
    // returning here.
    if (m_calling || !m_waiting) return;
    QDBusMessage call;
    if (!m_bodyMarkup) {
        // m_waiting stays set here; capabilitiesAnswered() pumps again and sends it once the
        // capabilities are known.
        call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
    } else {
        const Notification n = *m_waiting;
        m_waiting.reset();
        call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
        // Arguments follow the Notify signature: m_shownId is the replaces id (0 the first time,
        // so a new balloon; afterwards the last one is replaced), and the timeout is in
        // milliseconds, so 5 seconds is sent as 5000.
        call << kProgramName << m_shownId << QString(n.warning ? "dialog-warning" : "dialog-information")
             << (n.title.isEmpty() ? kProgramName : n.title)
             << (*m_bodyMarkup ? escapeMarkup(n.text) : n.text) << QStringList{} << QVariantMap{}
             << n.seconds * 1000;
    }
    m_calling = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    // The handler is picked from the state when the call was made: no known capabilities means
    // this call was GetCapabilities.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            m_bodyMarkup ? &DesktopNotifier::notifyAnswered : &DesktopNotifier::capabilitiesAnswered);
}

void DesktopNotifier::capabilitiesAnswered(QDBusPendingCallWatcher* watcher) {
    // deleteLater, not delete, because the watcher is the sender of the signal being handled.
    watcher->deleteLater();
    m_calling = false;
    const QDBusPendingReply<QStringList> reply = *watcher;
    if (reply.isError()) {
        // No service (or a broken one): the waiting one is dropped; the next
        // notification asks again, in case a service has started since.
        qWarning().noquote() << "No desktop notification service, a notification was not shown:"
                             << reply.error().message();
        m_waiting.reset();
        return;
    }
    m_bodyMarkup = reply.value().contains("body-markup");
    pump();
}

void DesktopNotifier::notifyAnswered(QDBusPendingCallWatcher* watcher) {
    watcher->deleteLater();
    m_calling = false;
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) {
        qWarning().noquote() << "The desktop notification service did not show a notification:"
                             << reply.error().message();
        // It may have gone or changed: ask again before the next one.
        m_bodyMarkup.reset();
        // Forgets the id so that the next Notify does not ask the service to replace a balloon it
        // may no longer know.
        m_shownId = 0;
    } else {
        m_shownId = reply.value();
    }
    pump();
}

}  // namespace kiv::client
