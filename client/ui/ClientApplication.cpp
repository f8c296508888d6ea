/*
 * Catches any exception escaping event delivery, hands its text to onError when one is set, and
 * lets the event loop carry on.
 */
#include "client/ui/ClientApplication.h"

#include <QDebug>
#include <exception>

namespace kiv::client {

ClientApplication::ClientApplication(int& argc, char** argv) : QApplication(argc, argv) {
    onError = [](const QString& what) { qWarning().noquote() << "Error while handling an event:" << what; };
}

bool ClientApplication::notify(QObject* receiver, QEvent* event) {
    QString what;
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        what = QString::fromLocal8Bit(e.what());
    } catch (...) {
        what = QStringLiteral("unknown error");
    }
    if (onError) onError(what);
    // The failed event is reported as unhandled; nothing is rethrown, so dispatch goes on.
    return false;
}

}  // namespace kiv::client
