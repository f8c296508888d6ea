/*
 * Declares the field layouts of the chat, multi-party chat and file-send TCP records and routes
 * each type's encode, decode and capacity through them. A few helpers read or compare sender and
 * receiver IDs directly in the raw record bytes, without decoding the text tails. The
 * static_assert on the receiver field lets the chat receiver reader serve file-send records too.
 */
#include "common/MessageRecords.h"

#include <algorithm>
#include <tuple>

#include "common/Record.h"
#include "common/RecordLayout.h"

namespace kiv::common {
namespace {

using namespace layout;

// clang-format off
// Named because receiverIdOf, senderIdOf and sameChatParties read them from
// the raw bytes.
constexpr auto kChatSenderId = cText(&ChatRecord::senderId, 0, 21);
constexpr auto kChatReceiverId = cText(&ChatRecord::receiverId, 42, 21);
constexpr auto kFileSendReceiverId = cText(&FileSendRecord::receiverId, 42, 21);
// receiverIdOf reads with the chat field, so this assertion makes the build fail if the file-send
// receiver field moves or changes width.
static_assert(kChatReceiverId.offset == kFileSendReceiverId.offset &&
              kChatReceiverId.width == kFileSendReceiverId.width);

// The fixed part ends with the offline byte at 160. Bytes 158 and 159 are not in the layout, and
// the message text follows as a tail.
constexpr auto kChat = recordLayout(
    Command::Chat,
    std::tuple{
        kChatSenderId,
        cText(&ChatRecord::senderName, 21, 21),
        kChatReceiverId,
        cText(&ChatRecord::receiverName, 63, 21),
        cText(&ChatRecord::fontColor, 84, 17),
        cText(&ChatRecord::fontName, 101, 31),
        cText(&ChatRecord::sendTime, 132, 21),
        i16(&ChatRecord::fontSize, 153),
        u8(&ChatRecord::bold, 155),
        u8(&ChatRecord::italic, 156),
        u8(&ChatRecord::underline, 157),
        u8(&ChatRecord::offline, 160),
    },
    std::tuple{textTail(&ChatRecord::text)});
static_assert(fitsCommand(kChat));

// Bytes 41 to 122 of the body are not used.
constexpr auto kMultChat = recordLayout(
    Command::MultChat,
    std::tuple{
        cText(&MultChatRecord::conversationId, 0, 41),
        cText(&MultChatRecord::senderId, 123, 21),
        cText(&MultChatRecord::senderName, 144, 21),
        cText(&MultChatRecord::fontColor, 167, 17),
        cText(&MultChatRecord::fontName, 184, 31),
        cText(&MultChatRecord::sendTime, 215, 21),
        i16(&MultChatRecord::fontSize, 236),
        u8(&MultChatRecord::bold, 238),
        u8(&MultChatRecord::italic, 239),
        u8(&MultChatRecord::underline, 240),
        u8(&MultChatRecord::offline, 243),
    },
    std::tuple{textTail(&MultChatRecord::members), textTail(&MultChatRecord::text)});
static_assert(fitsCommand(kMultChat));

// No tail: the record is only the fixed body, ending after storedName at 453. note is the widest
// field, at 256 bytes.
constexpr auto kFileSend = recordLayout(Command::FileSend, std::tuple{
    cText(&FileSendRecord::senderId, 0, 21),
    cText(&FileSendRecord::senderName, 21, 21),
    kFileSendReceiverId,
    cText(&FileSendRecord::receiverName, 63, 21),
    cText(&FileSendRecord::note, 84, 256),
    cText(&FileSendRecord::sendTime, 340, 21),
    cText(&FileSendRecord::fileName, 361, 51),
    cText(&FileSendRecord::storedName, 412, 41),
});
static_assert(fitsCommand(kFileSend));
// clang-format on

// The bytes of `field` in two whole records of its kind are the same.
template <class F>
bool sameFieldBytes(const F& field, ByteView a, ByteView b) {
    // Offsets count from the start of a whole record, header included; both records must be at
    // least kHeaderSize + offset + width bytes long, since nothing here checks their length.
    const std::size_t at = kHeaderSize + field.offset;
    return std::equal(a.begin() + at, a.begin() + at + field.width, b.begin() + at);
}

}  // namespace

Bytes ChatRecord::encode(const CodePage& cp) const { return encodeRecord(kChat, *this, cp); }

std::optional<ChatRecord> ChatRecord::decode(ByteView record, const CodePage& cp) {
    return decodeRecord<ChatRecord>(kChat, record, cp);
}

Bytes MultChatRecord::encode(const CodePage& cp) const { return encodeRecord(kMultChat, *this, cp); }

std::optional<MultChatRecord> MultChatRecord::decode(ByteView record, const CodePage& cp) {
    return decodeRecord<MultChatRecord>(kMultChat, record, cp);
}

Bytes FileSendRecord::encode(const CodePage& cp) const { return encodeRecord(kFileSend, *this, cp); }
std::size_t FileSendRecord::capacity(std::string FileSendRecord::*member) { return textCapacity(kFileSend, member); }

std::optional<FileSendRecord> FileSendRecord::decode(ByteView record, const CodePage& cp) {
    return decodeRecord<FileSendRecord>(kFileSend, record, cp);
}

// Works on chat records and, through the shared offset and width, on file-send records.
std::string receiverIdOf(ByteView record, const CodePage& cp) {
    return kChatReceiverId.get(FieldReader(record.subspan(kHeaderSize), cp));
}

std::string senderIdOf(ByteView record, const CodePage& cp) {
    return kChatSenderId.get(FieldReader(record.subspan(kHeaderSize), cp));
}

// Compares the full raw width of each field without any code page, so bytes past the text inside a
// field count too, and two records whose IDs decode to the same text can still compare different.
bool sameChatParties(ByteView a, ByteView b) {
    return sameFieldBytes(kChatSenderId, a, b) && sameFieldBytes(kChatReceiverId, a, b);
}

}  // namespace kiv::common
