#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kiv::server {

// One row of T_UNDELIVEMSG. The texts are the exact bytes of the record's
// fields as they arrived (wire bytes in the code page, whatever they are):
// the data layer keeps them byte for byte (see storeItem).
struct StoredItem {
    std::int64_t id = 0;
    std::string msgType;  // "MSG", "MULTIMSG", "FILE"
    std::string senderId, senderName, receiverId, receiverName, msg, sendTime;
    std::string fileName, regFileName, multiChatId, members;
    bool operator==(const StoredItem&) const = default;
};

// Items the server asks to store: one item for its own receiver or, when
// `receivers` is not empty, once for each of them (a multi-person chat kept
// once in memory whatever the number of its receivers).
struct StoreRequest {
    std::shared_ptr<const StoredItem> item;
    std::vector<std::string> receivers;
};

// What the offline store holds for one receiver, and from one sender, at
// most. 0: no limit.
struct OfflineLimits {
    std::int64_t maxItems = 0;
    std::int64_t maxBytes = 0;  // of stored texts (message and member list) plus 256 a row
    std::int64_t maxSenderBytes = 0;  // the same count over every row from one sender
};

}  // namespace kiv::server
