#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/Bytes.h"
#include "common/RecordReader.h"
#include "server/core/ServerDatabase.h"

namespace kiv::fuzz {

// What the server must do with the records one signed-in user (the sender)
// sends while one other user (the receiver) is signed out and nobody else is
// signed in: computed from the records alone, independently of the router.
//
// - "chat", "multchat" and "filesend" that speak for the sender (sign-in
//   name compared ignoring ASCII letter case) go to the user their receiver
//   field or member line names; to the sender they are delivered at once,
//   for any other user of the directory they are stored, for a name that is
//   no user nothing is kept. A member listed twice is one receiver.
// - The receiver's stored items come back at his next sign-in, in order:
//   "chat" and "multchat" rebuilt from the stored fields (font fields
//   cleared, offline flag 1), "filesend" as its fields were sent.
// - Everyone else's items stay in the store, byte for byte.
//
// Fields are compared as the exact bytes of CText fields: up to the first
// NUL, at most width-1 bytes.
class StoreModel {
public:
    // `users`: the sign-in names of the directory.
    StoreModel(std::string sender, std::string receiver, const std::vector<std::string>& users);

    // A whole record that the server read from the sender's connection (as
    // the server's reader cuts it) and handles.
    void onRecord(const common::RawRecord& record);

    // The records the receiver must get after "suclog", in order.
    const std::vector<common::Bytes>& replay() const { return m_replay; }
    // The items that must be left in the store for users other than the
    // sender and the receiver, by key() of the receiver's name, each list in
    // storing order.
    const std::map<std::string, std::vector<server::StoredItem>>& others() const { return m_others; }
    // True once a record may have changed the sender's password or details.
    bool touchedAccount() const { return m_touchedAccount; }
    // Not empty when a record the server's reader accepted could not be
    // decoded: the server could neither relay nor store it.
    const std::string& fault() const { return m_fault; }

    // The name as the server compares names: ASCII letters in upper case.
    static std::string key(std::string_view name);

private:
    // Where an item for `name` goes: delivered, replayed, left stored or
    // dropped.
    enum class Target { Sender, Receiver, Other, Nobody };
    Target targetOf(std::string_view name) const;
    bool speaksForSender(std::string_view name) const { return key(name) == m_sender; }
    void onChat(const common::RawRecord& r);
    void onMultChat(const common::RawRecord& r);
    void onFileSend(const common::RawRecord& r);

    const std::string m_sender, m_receiver;  // as key()
    std::set<std::string> m_users;           // as key()
    std::vector<common::Bytes> m_replay;
    std::map<std::string, std::vector<server::StoredItem>> m_others;
    bool m_touchedAccount = false;
    std::string m_fault;
};

}  // namespace kiv::fuzz
