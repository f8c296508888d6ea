/*
 * Logs each reported error and asks, only for the first report of the run, for a non-blocking
 * error box showing the translated fault text with the error filled in.
 */
#include "client/core/FaultReporter.h"

#include <QDebug>

#include "client/core/ClientEvents.h"
#include "common/TextKeys.h"

namespace kiv::client {

FaultReporter::FaultReporter(ClientEvents& events, const common::Translations& texts)
    : m_events(events), m_texts(texts) {}

void FaultReporter::report(const QString& where, const QString& what) {
    qWarning().noquote() << "Error while" << where << "(the client goes on):" << what;
    // Post-increment, so only a count of 0 goes on to the box.
    if (m_count++ > 0) return;
    emit m_events.messageBox(MessageKind::Error, QString::fromStdString(m_texts.text(keys::kFault)).arg(what));
}

}  // namespace kiv::client
