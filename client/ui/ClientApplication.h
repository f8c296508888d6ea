#pragma once

#include <QApplication>
#include <QString>
#include <functional>

namespace kiv::client {

// The client's application object. An exception that a timer, a socket, a
// device callback or a window's event handler lets out reaches its notify()
// and is handed to `onError` (the program's FaultReporter), which neither
// blocks nor ends the program; the event loop goes on with the next event.
class ClientApplication : public QApplication {
  public:
    ClientApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Told of each such exception. Default: a log line.
    std::function<void(const QString& what)> onError;
};

}  // namespace kiv::client
