#include "client/core/RecordRouter.h"

#include <QDebug>

#include "client/core/Connection.h"

namespace kiv::client {

RecordRouter::RecordRouter(Connection& connection, QObject* parent)
    : QObject(parent), m_connection(connection) {
    onReceiverError = [](const QString& command, const QString& what) {
        qWarning().noquote() << "A" << command << "record could not be handled:" << what;
    };
    connect(&m_connection, &Connection::readyRead, this, &RecordRouter::readAvailable);
}

void RecordRouter::setReceiver(common::Command command, Receiver receiver) {
    m_receivers[command] = std::move(receiver);
}

void RecordRouter::reset() {
    m_reader = common::RecordReader(common::Side::Client);
}

void RecordRouter::readAvailable() {
    if (m_busy) return;  // the running pass picks the new bytes up
    m_busy = true;
    // The flag falls on every way out, so that no later arrival is skipped.
    struct Pass {
        bool& busy;
        ~Pass() { busy = false; }
    } pass{m_busy};
    emit batchStarted();
    while (m_connection.isEstablished() && m_connection.hasPendingBytes()) {
        const QByteArray chunk = m_connection.readAll();
        common::ByteView input(reinterpret_cast<const std::uint8_t*>(chunk.constData()),
                               static_cast<std::size_t>(chunk.size()));
        common::RawRecord record;
        bool stop = false;
        while (!stop) {
            switch (m_reader.read(input, record)) {
                case common::RecordReader::Status::Record:
                    route(record);
                    record = common::RawRecord{};
                    // A receiver may have ended the connection: the rest is dropped.
                    if (!m_connection.isEstablished()) stop = true;
                    break;
                case common::RecordReader::Status::NeedMore:
                    stop = true;
                    break;
                case common::RecordReader::Status::Error:
                    // The stream is out of step: treat it as a broken connection.
                    m_busy = false;
                    reset();
                    emit batchFinished();
                    emit streamBroken();
                    return;
            }
        }
    }
    m_busy = false;
    emit batchFinished();
}

void RecordRouter::route(const common::RawRecord& r) {
    if (!r.info) return;  // an unknown word: its header is all there was
    const auto it = m_receivers.find(r.info->id);
    if (it == m_receivers.end() || !it->second) return;
    QString what;
    try {
        it->second(r);
        return;
    } catch (const std::exception& e) {
        what = QString::fromLocal8Bit(e.what());
    } catch (...) {
        what = QStringLiteral("unknown error");
    }
    const auto word = r.info->word;
    if (onReceiverError)
        onReceiverError(QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size())), what);
}

}  // namespace kiv::client
