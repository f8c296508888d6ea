/*
 * Predicts what a message store should do with the records one signed-in sender sends. Names are
 * compared after upper-casing ASCII letters. Chats, multi-chats and file sends that speak for the
 * sender are sorted by addressee: those for the receiver go to m_replay as the bytes that would be
 * replayed, those for other known users go under that user's key in m_others, and those for the
 * sender itself or unknown names are dropped. Password and detail changes only set
 * m_touchedAccount. A record the reader accepted but that fails to decode sets m_fault.
 */
#include "StoreModel.h"

#include <set>

#include "common/MessageRecords.h"

namespace kiv::fuzz {

namespace {

const common::CodePage& exact() { return common::CodePage::bytes(); }

// The names of a member list: each followed by CR LF; empty lines name nobody.
std::vector<std::string> memberNames(const std::string& members) {
    std::vector<std::string> names;
    std::string current;
    for (std::size_t i = 0; i < members.size(); ++i) {
        // Only a CR directly followed by LF ends a name; a lone CR or LF stays inside it. For
        // example, "a\r\n\r\nb" gives "a" and "b": the empty line names nobody, and a last name
        // without CR LF still counts.
        if (members[i] == '\r' && i + 1 < members.size() && members[i + 1] == '\n') {
            if (!current.empty()) names.push_back(current);
            current.clear();
            ++i;
        } else {
            current += members[i];
        }
    }
    if (!current.empty()) names.push_back(current);
    return names;
}

}  // namespace

StoreModel::StoreModel(std::string sender, std::string receiver, const std::vector<std::string>& users)
    : m_sender(key(sender)), m_receiver(key(receiver)) {
    for (const std::string& u : users) m_users.insert(key(u));
}

// Only a to z are changed, so "aLiCe" gives "ALICE", while other bytes, including those above 127
// and NUL, are kept. Names that differ in those bytes stay distinct.
std::string StoreModel::key(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

StoreModel::Target StoreModel::targetOf(std::string_view name) const {
    const std::string k = key(name);
    // The sender is checked first, so a receiver name equal to the sender's is treated as the
    // sender.
    if (k == m_sender) return Target::Sender;
    if (k == m_receiver) return Target::Receiver;
    return m_users.count(k) ? Target::Other : Target::Nobody;
}

void StoreModel::onRecord(const common::RawRecord& record) {
    if (!record.info) return;
    switch (record.info->id) {
        case common::Command::Chat: onChat(record); break;
        case common::Command::MultChat: onMultChat(record); break;
        case common::Command::FileSend: onFileSend(record); break;
        case common::Command::ChgPass:
        // These records are not decoded; their arrival alone sets the flag.
        case common::Command::ChgInfo: m_touchedAccount = true; break;
        default: break;
    }
}

void StoreModel::onChat(const common::RawRecord& r) {
    auto c = common::ChatRecord::decode(r.bytes, exact());
    if (!c) {
        m_fault = "a \"chat\" record that the reader accepted does not decode";
        return;
    }
    if (!speaksForSender(c->senderId)) return;
    switch (targetOf(c->receiverId)) {
        case Target::Sender:
        case Target::Nobody: return;
        case Target::Receiver: {
            // The receiver's copy keeps the sender, receiver, time and text. Its formatting fields
            // are cleared and offline is set to 1, and the test compares those bytes with what
            // gets replayed.
            common::ChatRecord replayed = *c;
            replayed.fontColor.clear();
            replayed.fontName.clear();
            replayed.fontSize = 0;
            replayed.bold = replayed.italic = replayed.underline = 0;
            replayed.offline = 1;
            m_replay.push_back(replayed.encode(exact()));
            return;
        }
        case Target::Other:
            // Entries are filed under the upper-cased receiver, so different spellings of one user
            // fall into the same list.
            m_others[key(c->receiverId)].push_back(
                {0, "MSG", c->senderId, c->senderName, c->receiverId, c->receiverName, c->text, c->sendTime, "", "", "", ""});
            return;
    }
}

void StoreModel::onMultChat(const common::RawRecord& r) {
    auto m = common::MultChatRecord::decode(r.bytes, exact());
    if (!m) {
        m_fault = "a \"multchat\" record that the reader accepted does not decode";
        return;
    }
    if (!speaksForSender(m->senderId)) return;
    common::MultChatRecord replayed = *m;
    replayed.fontColor.clear();
    replayed.fontName.clear();
    replayed.fontSize = 0;
    replayed.bold = replayed.italic = replayed.underline = 0;
    replayed.offline = 1;
    // Encoded once and reused for the receiver match inside the loop.
    const common::Bytes replayedBytes = replayed.encode(exact());
    // Members are deduplicated by key, so "bob\r\nBOB\r\n" yields one replay, not two. Because
    // there is only one receiver key, each multi-chat adds at most one replay.
    std::set<std::string> seen;
    for (const std::string& member : memberNames(m->members)) {
        if (!seen.insert(key(member)).second) continue;
        switch (targetOf(member)) {
            case Target::Sender:
            case Target::Nobody: break;
            case Target::Receiver: m_replay.push_back(replayedBytes); break;
            case Target::Other:
                m_others[key(member)].push_back({0, "MULTIMSG", m->senderId, m->senderName, member, "", m->text,
                                                 m->sendTime, "", "", m->conversationId, m->members});
                break;
        }
    }
}

void StoreModel::onFileSend(const common::RawRecord& r) {
    auto f = common::FileSendRecord::decode(r.bytes, exact());
    if (!f) {
        m_fault = "a \"filesend\" record that the reader accepted does not decode";
        return;
    }
    if (!speaksForSender(f->senderId)) return;
    switch (targetOf(f->receiverId)) {
        case Target::Sender:
        case Target::Nobody: return;
        // Unlike chats, a file send is replayed with its fields unchanged.
        case Target::Receiver: m_replay.push_back(f->encode(exact())); return;
        case Target::Other:
            m_others[key(f->receiverId)].push_back({0, "FILE", f->senderId, f->senderName, f->receiverId,
                                                    f->receiverName, f->note, f->sendTime, f->fileName, f->storedName,
                                                    "", ""});
            return;
    }
}

}  // namespace kiv::fuzz
