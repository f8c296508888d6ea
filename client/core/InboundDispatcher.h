#pragma once

#include <QStringList>
#include <functional>
#include <map>

#include "common/Commands.h"
#include "common/RecordReader.h"

namespace kiv::client {

class TdmMain;

// Reads the records the server sends and acts on each, in order, as soon as
// it is complete: the session records ("suclog", "faillog", "status",
// "chgpass", "chginfo", "kikout") here, the message records ("chat",
// "multchat", "filesend", "avinvite") by the receivers that the
// conversation, transfer and media code plug in. Texts are decoded with the
// client's code page (TdmMain::codePage()), directory text and online list
// included; receivers get the raw record and decode it with the same.
//
// Bytes are taken from the connection whenever they arrive; an incomplete
// record waits in the reader, so the GUI thread never blocks on it. A
// handler that opens a modal box does not let a second pass start: records
// that arrive meanwhile are handled after it, in order. GUI thread only.
class InboundDispatcher {
  public:
    using Receiver = std::function<void(const common::RawRecord&)>;

    explicit InboundDispatcher(TdmMain& dm);

    // Plugs in the receiver of a message record kind; replaces an earlier one.
    // Records of a kind without receiver are read and dropped.
    void SetReceiver(common::Command command, Receiver receiver);

    // Takes every byte the connection has and handles the complete records.
    void ReadAvailable();
    // Handles one complete record (the reader's output).
    void Handle(const common::RawRecord& record);
    // Forgets a partial record (a new connection starts clean).
    void Reset();

    // The lines of the last directory text and online list.
    const QStringList& DirectoryLines() const { return m_directoryLines; }
    const QStringList& OnlineLines() const { return m_onlineLines; }

  private:
    void onSucLog(const common::RawRecord& r);
    void onFailLog(const common::RawRecord& r);
    void onStatus(const common::RawRecord& r);
    void onChgPass(const common::RawRecord& r);
    void onChgInfo(const common::RawRecord& r);
    void onKikOut(const common::RawRecord& r);

    TdmMain& m_dm;
    common::RecordReader m_reader{common::Side::Client};
    std::map<common::Command, Receiver> m_receivers;
    bool m_busy = false;
    QStringList m_directoryLines;
    QStringList m_onlineLines;
};

}  // namespace kiv::client
