#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/Bytes.h"
#include "common/CodePage.h"

namespace kiv::common {

// The records that open, keep and end a session and carry presence and
// directory data. Texts are Unicode; encode() converts them to the code page
// and cuts what does not fit its field at a character boundary. decode()
// takes one whole record (header included) and returns nullopt when the bytes
// are not exactly one record of that kind.

// "login", client to server, 59 bytes.
struct LoginRecord {
    std::string userId;             // CText[21] at 0
    std::string encryptedPassword;  // CText[21] at 21, Base64 text of the string cipher
    std::uint8_t directoryFlag = 0; // at 42: 0 = send the directory text, 1 = re-sign-in
    Bytes encode(const CodePage& cp = CodePage::utf8()) const;
    static std::optional<LoginRecord> decode(ByteView record, const CodePage& cp = CodePage::utf8());
    bool operator==(const LoginRecord&) const = default;
};

// "alive", client to server, 16 bytes: a header with BodyLength 0.
Bytes encodeAlive();

// "status", both directions, 48 bytes.
struct StatusRecord {
    std::string userId;    // CText[21] at 0
    std::string presence;  // ShortText[10] at 21
    Bytes encode(const CodePage& cp = CodePage::utf8()) const;
    static std::optional<StatusRecord> decode(ByteView record, const CodePage& cp = CodePage::utf8());
    bool operator==(const StatusRecord&) const = default;
};

// "chgpass", client to server and echoed, 58 bytes.
struct ChgPassRecord {
    std::string userId;       // CText[21] at 0
    std::string newPassword;  // CText[21] at 21, plain text
    // The bytes of text the field of `member` holds on the wire.
    static std::size_t capacity(std::string ChgPassRecord::*member);
    Bytes encode(const CodePage& cp = CodePage::utf8()) const;
    static std::optional<ChgPassRecord> decode(ByteView record, const CodePage& cp = CodePage::utf8());
    bool operator==(const ChgPassRecord&) const = default;
};

// "chginfo", client to server and echoed, 596 bytes.
struct ChgInfoRecord {
    std::string userId;     // CText[21] at 0
    std::string firstName;  // CText[31] at 21
    std::string lastName;   // CText[31] at 52
    std::string gender;     // CText[11] at 83
    std::string jobTitle;   // CText[21] at 94
    std::string email;      // CText[21] at 115
    std::string address;    // CText[51] at 136
    std::string postCode;   // CText[11] at 187
    std::string handSet;    // CText[21] at 198
    std::string phone;      // CText[21] at 219
    std::string state;      // CText[21] at 240
    std::string city;       // CText[21] at 261
    std::string birthday;   // ShortText[20] at 282; empty when not a valid date
    std::string remark;     // CText[256] at 303
    std::string fax;        // CText[21] at 559
    // The bytes of text the field of `member` holds on the wire.
    static std::size_t capacity(std::string ChgInfoRecord::*member);
    Bytes encode(const CodePage& cp = CodePage::utf8()) const;
    static std::optional<ChgInfoRecord> decode(ByteView record, const CodePage& cp = CodePage::utf8());
    bool operator==(const ChgInfoRecord&) const = default;
};

// "suclog", server to client, 170 bytes plus the directory text and the
// online list text. The two length fields are derived from the texts.
struct SucLogRecord {
    std::string displayName;      // CText[21] at 0
    std::string serverAddresses;  // CText[51] at 21, each address followed by CR LF
    std::uint16_t tcpPort = 0;    // at 125
    std::uint16_t ftpPort = 0;    // at 127
    std::uint16_t udpPort = 0;    // at 129
    std::string rights;           // CText[10] at 131
    std::uint8_t encryptMessages = 0;  // at 141
    std::int32_t fileLimitMB = 0;      // at 142; 0 = no limit
    std::string directoryText;    // tail 1, length at 146 (0 = no directory text)
    std::string onlineListText;   // tail 2, length at 150
    Bytes encode(const CodePage& cp = CodePage::utf8()) const;
    // As encode(), with the directory text given already converted to the
    // code page (the server converts it once for many sign-ins); the member
    // directoryText is not used.
    Bytes encodeWithWireDirectory(std::string_view wireDirectory, const CodePage& cp = CodePage::utf8()) const;
    // The header and body alone, for a server that writes the record in
    // pieces: the length fields say `directoryBytes` and `onlineBytes`, the
    // two texts as they follow in the code page (the member texts are not
    // used). The head, then the directory bytes, then the online list bytes
    // are the record.
    Bytes encodeHead(std::size_t directoryBytes, std::size_t onlineBytes, const CodePage& cp = CodePage::utf8()) const;
    // The record with both texts given already in the code page.
    Bytes encodeWire(std::string_view wireDirectory, std::string_view wireOnline, const CodePage& cp) const;
    static std::optional<SucLogRecord> decode(ByteView record, const CodePage& cp = CodePage::utf8());
    bool operator==(const SucLogRecord&) const = default;
};

// "faillog", server to client, 117 bytes.
struct FailLogRecord {
    std::string reason;  // CText[101] at 0: "invalid username" or "invalid password"
    Bytes encode(const CodePage& cp = CodePage::utf8()) const;
    static std::optional<FailLogRecord> decode(ByteView record, const CodePage& cp = CodePage::utf8());
    bool operator==(const FailLogRecord&) const = default;
};

// The sign-in name a "status", "chgpass" or "chginfo" record speaks for,
// read from the raw bytes without decoding anything else. Precondition:
// `record` is a whole record of one of those kinds.
std::string userIdOf(ByteView record, const CodePage& cp = CodePage::utf8());

// "kikout", server to client, 272 bytes.
struct KikOutRecord {
    std::string reason;  // CText[256] at 0
    Bytes encode(const CodePage& cp = CodePage::utf8()) const;
    static std::optional<KikOutRecord> decode(ByteView record, const CodePage& cp = CodePage::utf8());
    bool operator==(const KikOutRecord&) const = default;
};

}  // namespace kiv::common
