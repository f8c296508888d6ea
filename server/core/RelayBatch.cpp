/*
 * Holds one receiver's run of chat records as a single contiguous view. The view points into the
 * read buffer while records arrive adjacent there, and into an owned copy otherwise.
 */
#include "server/core/RelayBatch.h"

namespace kiv::server {

void RelayBatch::start(std::string sender, std::string receiver) {
    m_sender = std::move(sender);
    m_receiver = std::move(receiver);
}

void RelayBatch::append(common::ByteView record, bool inReadBuffer) {
    const bool held = !m_copy.empty() && m_records.data() == m_copy.data();
    if (m_records.empty() && inReadBuffer) {
        m_records = record;
    } else if (!held && inReadBuffer && m_records.data() + m_records.size() == record.data()) {
        m_records = common::ByteView(m_records.data(), m_records.size() + record.size());
    } else {
        // Once the run is in m_copy, later records are appended there. insert may reallocate, so
        // the view is reset afterwards.
        if (!held) m_copy.assign(m_records.begin(), m_records.end());
        m_copy.insert(m_copy.end(), record.begin(), record.end());
        m_records = common::ByteView(m_copy);
    }
}

void RelayBatch::clear() {
    m_records = {};
    m_copy = common::Bytes();
}

}  // namespace kiv::server
