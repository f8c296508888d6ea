#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>

#include "common/Commands.h"
#include "common/RecordReader.h"

namespace kiv::client {

class Connection;

// Cuts the records the server sends out of the connection's byte stream
// and hands each, in order and as soon as it is complete, to the receiver
// that registered for its kind: the session records to ClientSession,
// "status" to PresenceWatcher, and the message records ("chat", "multchat",
// "filesend", "avinvite") to the conversation, transfer and call services.
// Records of a kind nobody registered for are read and dropped. Receivers
// decode the raw record with the client's code page.
//
// A receiver that throws is reported through `onReceiverError` and the
// records behind it are routed as usual: one record the client cannot
// handle (a settings write on a full disk) never silences the rest.
//
// An incomplete record waits in the reader, so the GUI thread never blocks
// on it. A receiver that opens a modal box does not let a second pass
// start: records that arrive meanwhile are handled after it, in order.
// GUI thread only.
class RecordRouter : public QObject {
    Q_OBJECT
  public:
    using Receiver = std::function<void(const common::RawRecord&)>;

    explicit RecordRouter(Connection& connection, QObject* parent = nullptr);

    // Registers the receiver of a record kind; replaces an earlier one.
    void setReceiver(common::Command command, Receiver receiver);

    // Takes every byte the connection has and routes the complete records.
    void readAvailable();
    // Routes one complete record (the reader's output).
    void route(const common::RawRecord& record);
    // Forgets a partial record (a new connection starts clean).
    void reset();

    // Told of an exception a receiver threw: the record's command word and
    // the error. Default: a log line.
    std::function<void(const QString& command, const QString& what)> onReceiverError;

  signals:
    // The stream cannot be read as records: the connection must be dropped.
    void streamBroken();
    // Around the records of one arrival: what they change may be shown once
    // at the end (a burst of presence changes is drawn once).
    void batchStarted();
    void batchFinished();

  private:
    Connection& m_connection;
    common::RecordReader m_reader{common::Side::Client};
    std::map<common::Command, Receiver> m_receivers;
    bool m_busy = false;
};

}  // namespace kiv::client
