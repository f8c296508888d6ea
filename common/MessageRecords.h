#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/Bytes.h"
#include "common/CodePage.h"

namespace kiv::common {

// The records that carry conversation content through the server. Same
// conventions as the session records: Unicode texts, encode() cuts fields at
// a character boundary, decode() takes one whole record.
//
// The tails (message text, member list) are converted but never cut; a tail
// over 65535 bytes in the code page makes encode() throw TailTooLong.

// "chat", 177 bytes plus the message text.
struct ChatRecord {
    std::string senderId;      // CText[21] at 0
    std::string senderName;    // CText[21] at 21
    std::string receiverId;    // CText[21] at 42; the server delivers by it
    std::string receiverName;  // CText[21] at 63
    std::string fontColor;     // CText[17] at 84, colour text
    std::string fontName;      // CText[31] at 101
    std::string sendTime;      // CText[21] at 132
    std::int16_t fontSize = 0; // at 153
    std::uint8_t bold = 0;     // at 155
    std::uint8_t italic = 0;   // at 156
    std::uint8_t underline = 0;// at 157
    std::uint8_t offline = 0;  // at 160; 1 when built from the offline store
    std::string text;          // tail, uint16 length at 158
    Bytes encode(const CodePage& cp = CodePage::utf8()) const;
    static std::optional<ChatRecord> decode(ByteView record, const CodePage& cp = CodePage::utf8());
    bool operator==(const ChatRecord&) const = default;
};

// "multchat", 260 bytes plus the member list text and the message text.
struct MultChatRecord {
    std::string conversationId;  // CText[41] at 0, GUID text
    std::string senderId;        // CText[21] at 123
    std::string senderName;      // CText[21] at 144
    std::string fontColor;       // CText[17] at 167
    std::string fontName;        // CText[31] at 184
    std::string sendTime;        // CText[21] at 215
    std::int16_t fontSize = 0;   // at 236
    std::uint8_t bold = 0;       // at 238
    std::uint8_t italic = 0;     // at 239
    std::uint8_t underline = 0;  // at 240
    std::uint8_t offline = 0;    // at 243
    std::string members;         // tail 1, length at 165: names each followed by CR LF
    std::string text;            // tail 2, length at 241
    Bytes encode(const CodePage& cp = CodePage::utf8()) const;
    static std::optional<MultChatRecord> decode(ByteView record, const CodePage& cp = CodePage::utf8());
    bool operator==(const MultChatRecord&) const = default;
};

// "filesend", 469 bytes.
struct FileSendRecord {
    std::string senderId;      // CText[21] at 0
    std::string senderName;    // CText[21] at 21
    std::string receiverId;    // CText[21] at 42
    std::string receiverName;  // CText[21] at 63
    std::string note;          // CText[256] at 84
    std::string sendTime;      // CText[21] at 340
    std::string fileName;      // CText[51] at 361
    std::string storedName;    // CText[41] at 412, GUID text
    // The bytes of text the field of `member` holds on the wire.
    static std::size_t capacity(std::string FileSendRecord::*member);
    Bytes encode(const CodePage& cp = CodePage::utf8()) const;
    static std::optional<FileSendRecord> decode(ByteView record, const CodePage& cp = CodePage::utf8());
    bool operator==(const FileSendRecord&) const = default;
};

// The receiver's sign-in name of a "chat" or "filesend" record, read from the
// raw bytes without decoding anything else (for relaying byte for byte).
// Precondition: `record` is a whole record of that kind.
std::string receiverIdOf(ByteView record, const CodePage& cp = CodePage::utf8());
// The sender's sign-in name of a "chat" record, read as receiverIdOf reads
// the receiver's. Precondition: `record` is a whole "chat" record.
std::string senderIdOf(ByteView record, const CodePage& cp = CodePage::utf8());
// True when two "chat" records carry the same sender and receiver name
// fields, byte for byte, without converting either: records that can go out
// together to one receiver. Precondition: both are whole "chat" records.
bool sameChatParties(ByteView a, ByteView b);

}  // namespace kiv::common
