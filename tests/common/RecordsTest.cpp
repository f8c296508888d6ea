// Every TCP record kind encoded and compared with its byte image, and decoded
// back to the same values.
#include <gtest/gtest.h>

#include "ByteImage.h"
#include "common/MessageRecords.h"
#include "common/Record.h"
#include "common/SessionRecords.h"

using namespace kiv::common;

namespace {

constexpr std::size_t H = 16;  // body offsets below are written as H + offset

// Pairs an encoder's output with a byte image built field by field. name labels the case when it
// fails.
struct ExactCase {
    const char* name;
    Bytes actual;
    ByteImage expected;
};

// Every fixed chat field is filled. The text carries an emoticon code and goes into the variable
// tail.
ChatRecord sampleChat() {
    ChatRecord c;
    c.senderId = "alice";
    c.senderName = "Alice A";
    c.receiverId = "bob";
    c.receiverName = "Bob B";
    c.fontColor = "clRed";
    c.fontName = "Arial";
    c.sendTime = "2026-12-12 14:09:53";
    c.fontSize = 9;
    c.bold = 1;
    c.italic = 0;
    c.underline = 1;
    c.text = "Hi/p12there";
    return c;
}

// fontSize is negative to check how it is stored in its 16-bit field. members and text are the two
// tails.
MultChatRecord sampleMultChat() {
    MultChatRecord m;
    m.conversationId = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    m.senderId = "alice";
    m.senderName = "Alice A";
    m.fontColor = "$0080FF00";
    m.fontName = "Tahoma";
    m.sendTime = "12/12/2026 2:09 PM";
    m.fontSize = -12;
    m.italic = 1;
    m.offline = 1;
    m.members = "bob\r\ncarol\r\n";
    m.text = "hello all";
    return m;
}

ChgInfoRecord sampleChgInfo() {
    ChgInfoRecord c;
    c.userId = "alice";
    c.firstName = "Alice";
    c.lastName = "Archer";
    c.gender = "Female";
    c.jobTitle = "Engineer";
    c.email = "alice@example.com";
    c.address = "1 Main Street";
    c.postCode = "12345";
    c.handSet = "555-0100";
    c.phone = "555-0101";
    c.state = "State";
    c.city = "City";
    c.birthday = "1990-01-02";
    c.remark = "remark";
    c.fax = "555-0102";
    return c;
}

std::vector<ExactCase> exactCases() {
    std::vector<ExactCase> v;
    v.push_back(
        {"login", LoginRecord{"alice", "QcrUh3ALq4U=", 1}.encode(),
         std::move(
             ByteImage(59).header("login", 43).at(H, "alice").at(H + 21, "QcrUh3ALq4U=").u8(H + 42, 1))});
    v.push_back({"alive", encodeAlive(), std::move(ByteImage(16).header("alive", 0))});
    v.push_back(
        {"status", StatusRecord{"alice", "Online"}.encode(),
         std::move(ByteImage(48).header("status", 32).at(H, "alice").u8(H + 21, 6).at(H + 22, "Online"))});
    v.push_back({"chgpass", ChgPassRecord{"alice", "secret7"}.encode(),
                 std::move(ByteImage(58).header("chgpass", 42).at(H, "alice").at(H + 21, "secret7"))});
    // 596 = 16 + 580. birthday at 282 is a ShortText, with length byte 10 for "1990-01-02".
    v.push_back({"chginfo", sampleChgInfo().encode(),
                 std::move(ByteImage(596)
                               .header("chginfo", 580)
                               .at(H, "alice")
                               .at(H + 21, "Alice")
                               .at(H + 52, "Archer")
                               .at(H + 83, "Female")
                               .at(H + 94, "Engineer")
                               .at(H + 115, "alice@example.com")
                               .at(H + 136, "1 Main Street")
                               .at(H + 187, "12345")
                               .at(H + 198, "555-0100")
                               .at(H + 219, "555-0101")
                               .at(H + 240, "State")
                               .at(H + 261, "City")
                               .u8(H + 282, 10)
                               .at(H + 283, "1990-01-02")
                               .at(H + 303, "remark")
                               .at(H + 559, "555-0102"))});
    {
        SucLogRecord s;
        s.displayName = "Alice";
        s.serverAddresses = "127.0.0.1\r\n";
        s.tcpPort = 7412;
        s.ftpPort = 7416;
        s.udpPort = 7418;
        s.rights = "11111111";
        s.encryptMessages = 1;
        s.fileLimitMB = 3;
        s.directoryText = "dir\r\n";
        s.onlineListText = "alice\tOffline\r\n";
        // The fixed part is 170 bytes. The directory length 5 goes at H+146 and the online-list
        // length 15 at H+150, and the texts follow at 170 and 175, making 190 bytes.
        v.push_back({"suclog", s.encode(),
                     std::move(ByteImage(170 + 5 + 15)
                                   .header("suclog", 154)
                                   .at(H, "Alice")
                                   .at(H + 21, "127.0.0.1\r\n")
                                   .u16(H + 125, 7412)
                                   .u16(H + 127, 7416)
                                   .u16(H + 129, 7418)
                                   .at(H + 131, "11111111")
                                   .u8(H + 141, 1)
                                   .i32(H + 142, 3)
                                   .i32(H + 146, 5)
                                   .i32(H + 150, 15)
                                   .at(170, "dir\r\n")
                                   .at(175, "alice\tOffline\r\n"))});
        s.directoryText.clear();
        // With no directory its length field is left unset, and the online list moves up to offset
        // 170, making 185 bytes.
        v.push_back({"suclog without directory", s.encode(),
                     std::move(ByteImage(170 + 15)
                                   .header("suclog", 154)
                                   .at(H, "Alice")
                                   .at(H + 21, "127.0.0.1\r\n")
                                   .u16(H + 125, 7412)
                                   .u16(H + 127, 7416)
                                   .u16(H + 129, 7418)
                                   .at(H + 131, "11111111")
                                   .u8(H + 141, 1)
                                   .i32(H + 142, 3)
                                   .i32(H + 150, 15)
                                   .at(170, "alice\tOffline\r\n"))});
    }
    v.push_back({"faillog", FailLogRecord{"invalid password"}.encode(),
                 std::move(ByteImage(117).header("faillog", 101).at(H, "invalid password"))});
    v.push_back({"kikout", KikOutRecord{"faillog"}.encode(),
                 std::move(ByteImage(272).header("kikout", 256).at(H, "faillog"))});
    // 177 fixed bytes plus the 11-character text, whose length is a u16 at H+158. bold and
    // underline are single bytes at H+155 and H+157, and italic 0 is left unset.
    v.push_back({"chat", sampleChat().encode(),
                 std::move(ByteImage(177 + 11)
                               .header("chat", 161)
                               .at(H, "alice")
                               .at(H + 21, "Alice A")
                               .at(H + 42, "bob")
                               .at(H + 63, "Bob B")
                               .at(H + 84, "clRed")
                               .at(H + 101, "Arial")
                               .at(H + 132, "2026-12-12 14:09:53")
                               .u16(H + 153, 9)
                               .u8(H + 155, 1)
                               .u8(H + 157, 1)
                               .u16(H + 158, 11)
                               .at(177, "Hi/p12there"))});
    {
        // An empty text gives exactly the 177 fixed bytes, and offline sets the byte at H+160.
        ChatRecord empty = sampleChat();
        empty.text.clear();
        empty.offline = 1;
        Bytes b = empty.encode();
        EXPECT_EQ(b.size(), 177u);
        EXPECT_EQ(b[H + 160], 1);
    }
    // 260 fixed bytes, then members (12 bytes) and text (9), with their lengths at H+165 and
    // H+241. The size -12 is stored as its 16-bit two's complement.
    v.push_back({"multchat", sampleMultChat().encode(),
                 std::move(ByteImage(260 + 12 + 9)
                               .header("multchat", 244)
                               .at(H, "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}")
                               .at(H + 123, "alice")
                               .at(H + 144, "Alice A")
                               .u16(H + 165, 12)
                               .at(H + 167, "$0080FF00")
                               .at(H + 184, "Tahoma")
                               .at(H + 215, "12/12/2026 2:09 PM")
                               .u16(H + 236, static_cast<std::uint16_t>(-12))
                               .u8(H + 239, 1)
                               .u16(H + 241, 9)
                               .u8(H + 243, 1)
                               .at(260, "bob\r\ncarol\r\n")
                               .at(272, "hello all"))});
    {
        FileSendRecord f{"alice",      "Alice A",
                         "bob",        "Bob B",
                         "the report", "2026-12-12 14:09:53",
                         "report.pdf", "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"};
        // filesend has no tail, so it is 469 bytes whatever its texts. The note starts at H+84 and
        // the next field at H+340.
        v.push_back({"filesend", f.encode(),
                     std::move(ByteImage(469)
                                   .header("filesend", 453)
                                   .at(H, "alice")
                                   .at(H + 21, "Alice A")
                                   .at(H + 42, "bob")
                                   .at(H + 63, "Bob B")
                                   .at(H + 84, "the report")
                                   .at(H + 340, "2026-12-12 14:09:53")
                                   .at(H + 361, "report.pdf")
                                   .at(H + 412, "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"))});
    }
    return v;
}

TEST(Records, EncodeGivesExactBytes) {
    // On a mismatch both byte strings are dumped in hex so the differing offset can be found.
    for (const ExactCase& c : exactCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected.bytes())
            << "actual:" << hexDump(c.actual) << "\nexpected:" << hexDump(c.expected.bytes());
    }
}

// decode inverts encode for each kind. receiverIdOf reads the receiver straight from the encoded
// bytes of both filesend and chat.
TEST(Records, DecodeReturnsWhatWasEncoded) {
    const LoginRecord login{"alice", "RRzL85m3X5c=", 0};
    EXPECT_EQ(LoginRecord::decode(login.encode()), login);
    const StatusRecord status{"bob", "N/A"};
    EXPECT_EQ(StatusRecord::decode(status.encode()), status);
    const ChgPassRecord pass{"bob", "new"};
    EXPECT_EQ(ChgPassRecord::decode(pass.encode()), pass);
    EXPECT_EQ(ChgInfoRecord::decode(sampleChgInfo().encode()), sampleChgInfo());
    SucLogRecord s;
    s.displayName = "Bob";
    s.rights = "10101010";
    s.directoryText = "a\tb\r\n";
    s.onlineListText = "bob\tOffline\r\n";
    EXPECT_EQ(SucLogRecord::decode(s.encode()), s);
    EXPECT_EQ(FailLogRecord::decode(FailLogRecord{"invalid username"}.encode())->reason, "invalid username");
    EXPECT_EQ(KikOutRecord::decode(KikOutRecord{"You are disconnected by server."}.encode())->reason,
              "You are disconnected by server.");
    EXPECT_EQ(ChatRecord::decode(sampleChat().encode()), sampleChat());
    EXPECT_EQ(MultChatRecord::decode(sampleMultChat().encode()), sampleMultChat());
    const FileSendRecord f{"a",    "A", "b",     "B",
                           "note", "t", "f.txt", "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"};
    EXPECT_EQ(FileSendRecord::decode(f.encode()), f);
    EXPECT_EQ(receiverIdOf(f.encode()), "b");
    EXPECT_EQ(receiverIdOf(sampleChat().encode()), "bob");
}

// The relay reads names from raw bytes and gathers chats whose two name
// fields are the same bytes; the other fields do not matter.
TEST(Records, NamesReadFromRawBytes) {
    // userIdOf reads the user id from status, chgpass and chginfo bytes alike.
    EXPECT_EQ(senderIdOf(sampleChat().encode()), "alice");
    EXPECT_EQ(userIdOf(StatusRecord{"carol", "Online"}.encode()), "carol");
    EXPECT_EQ(userIdOf(ChgPassRecord{"dave", "pw"}.encode()), "dave");
    ChgInfoRecord info;
    info.userId = "erin";
    EXPECT_EQ(userIdOf(info.encode()), "erin");

    // Each case changes one chat field through a member pointer. Only a change to senderId or
    // receiverId makes sameChatParties false.
    struct Case {
        std::string ChatRecord::*member;
        std::string value;
        bool same;
    };
    const Case cases[] = {
        {&ChatRecord::senderId, "alicia", false},        {&ChatRecord::receiverId, "bobby", false},
        {&ChatRecord::senderName, "Someone else", true}, {&ChatRecord::receiverName, "Somebody", true},
        {&ChatRecord::text, "another text", true},
    };
    const Bytes base = sampleChat().encode();
    for (const Case& c : cases) {
        ChatRecord other = sampleChat();
        other.*(c.member) = c.value;
        EXPECT_EQ(sameChatParties(other.encode(), base), c.same) << c.value;
    }
}

// decode needs the right kind, the exact length (one byte short or long fails), the expected value
// at header byte 12 and the word's exact lower-case spelling.
TEST(Records, DecodeRefusesBytesThatAreNotExactlyOneRecord) {
    Bytes chat = sampleChat().encode();
    EXPECT_FALSE(StatusRecord::decode(chat));  // another kind
    Bytes shortened(chat.begin(), chat.end() - 1);
    EXPECT_FALSE(ChatRecord::decode(shortened));
    Bytes longer = chat;
    longer.push_back(0);
    EXPECT_FALSE(ChatRecord::decode(longer));
    Bytes wrongLength = chat;
    wrongLength[12] = 160;
    EXPECT_FALSE(ChatRecord::decode(wrongLength));
    Bytes upper = chat;
    upper[1] = 'C';
    EXPECT_FALSE(ChatRecord::decode(upper));
}

TEST(Records, FieldsAreCutToTheirCapacity) {
    // A sign-in name of 25 characters keeps 20 and its NUL; a presence word
    // of 12 keeps 10 in the ShortText.
    const Bytes b = StatusRecord{std::string(25, 'x'), "ABCDEFGHIJKL"}.encode();
    // Bytes 16 to 35 hold 20 'x', byte 36 the NUL, byte 37 the ShortText length 10, and 38 to 47
    // "ABCDEFGHIJ", ending the 48-byte record.
    EXPECT_EQ(std::string(b.begin() + 16, b.begin() + 36), std::string(20, 'x'));
    EXPECT_EQ(b[36], 0);
    EXPECT_EQ(b[37], 10);
    EXPECT_EQ(std::string(b.begin() + 38, b.begin() + 48), "ABCDEFGHIJ");
}

// What forms check typed texts against is read from the layouts, and is
// exactly what survives a round trip.
TEST(Records, TextCapacitiesComeFromTheLayouts) {
    // These capacities come from the record layouts. birthday is 20 because it is a ShortText.
    EXPECT_EQ(ChgInfoRecord::capacity(&ChgInfoRecord::firstName), 30u);
    EXPECT_EQ(ChgInfoRecord::capacity(&ChgInfoRecord::postCode), 10u);
    EXPECT_EQ(ChgInfoRecord::capacity(&ChgInfoRecord::birthday), 20u);  // a ShortText
    EXPECT_EQ(ChgInfoRecord::capacity(&ChgInfoRecord::remark), 255u);
    EXPECT_EQ(ChgPassRecord::capacity(&ChgPassRecord::newPassword), 20u);
    EXPECT_EQ(FileSendRecord::capacity(&FileSendRecord::note), 255u);
    EXPECT_EQ(FileSendRecord::capacity(&FileSendRecord::fileName), 50u);
    FileSendRecord r;
    r.note = std::string(300, 'n');
    r.fileName = std::string(60, 'f');
    // Overlong texts are cut during encode, so decoding gives back exactly capacity characters:
    // 255 of 300 and 50 of 60.
    const auto back = FileSendRecord::decode(r.encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->note.size(), FileSendRecord::capacity(&FileSendRecord::note));
    EXPECT_EQ(back->fileName.size(), FileSendRecord::capacity(&FileSendRecord::fileName));
}

TEST(Records, TooLongMessageTextIsRefused) {
    ChatRecord c = sampleChat();
    c.text.assign(65535, 'a');
    // The text length is a 16-bit field, so 65535 characters is the longest tail: it adds exactly
    // 65535 bytes, and one more makes encode throw TailTooLong.
    EXPECT_EQ(c.encode().size(), 177u + 65535u);
    c.text.push_back('a');
    EXPECT_THROW(c.encode(), TailTooLong);
}

}  // namespace
