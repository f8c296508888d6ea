// Writes seed inputs for the fuzzers: one file per well-formed record or
// datagram of every kind, so that fuzzing starts from valid protocol.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Datagrams.h"
#include "common/MessageRecords.h"
#include "common/SessionRecords.h"
#include "SessionInput.h"
#include "WireRecords.h"

using namespace kiv::common;
namespace session = kiv::fuzz::session;
namespace test = kiv::test;

namespace {

// Creates `dir` and any missing parents on every call, then writes the file under `name`,
// replacing one of the same name. With `chunkByte` the payload follows one leading byte, so the
// file is one byte longer than `bytes`.
void write(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes, bool chunkByte) {
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    if (chunkByte) out.put(static_cast<char>(7));  // the reader fuzzers' first byte: chunk size
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Concatenates the parts in the order given, each keeping its own encoding so a reader sees them
// back to back; an empty list yields empty bytes.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Writes an input that FuzzedDataProvider reads back as the values given:
// strings from the front (a backslash doubled, a backslash and another byte
// ending a string shorter than its maximum), integrals from the back.
class ProviderInput {
public:
    // ConsumeIntegralInRange(min, min + range) returning min + offset.
    void integral(std::uint64_t range, std::uint64_t offset) {
        // Counts the bytes the provider reads for this range: one per byte of `range` up to its
        // highest non-zero one, at most eight. Range 255 takes one byte, 65535 two, and range 0
        // none, so nothing is written. The offset's bytes go in most significant first; the
        // provider reads from the end and shifts each new byte up, so after bytes() reverses them
        // the last byte of the file is the most significant.
        int bytes = 0;
        while (bytes < 8 && (range >> (8 * bytes)) > 0) ++bytes;
        for (int i = bytes - 1; i >= 0; --i) m_back.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
    }
    // Range 255 makes exactly one byte, equal to v.
    void u8(std::uint8_t v) { integral(255, v); }
    // Shifts the signed value so that -32768 is offset 0: 10 becomes 32778 (0x800A), written as
    // two bytes.
    void i16(std::int16_t v) { integral(65535, static_cast<std::uint64_t>(v + 32768)); }
    // ConsumeRandomLengthString(max) returning `text` (at most max bytes).
    void text(std::string_view text, std::size_t max) {
        // Text beyond `max` is dropped, as the provider stops after `max` characters; each
        // backslash is doubled so it reads back as one character instead of ending the string.
        for (char c : text.substr(0, max)) {
            m_front.push_back(static_cast<std::uint8_t>(c));
            if (c == '\\') m_front.push_back(static_cast<std::uint8_t>(c));
        }
        // Only a shorter string needs the terminator, a backslash and a space. At exactly `max`
        // characters the provider stops on its own, and an added terminator would be read as the
        // start of the next string.
        if (text.size() < max) {
            m_front.push_back('\\');
            m_front.push_back(' ');
        }
    }
    Bytes bytes() const {
        Bytes all = m_front;
        // The back values are reversed behind the strings, so the value written first sits at the
        // very end and is the first integral the provider reads.
        all.insert(all.end(), m_back.rbegin(), m_back.rend());
        return all;
    }

private:
    Bytes m_front, m_back;  // m_back in the order the values are read
};

// The session fuzzer's operations, written as its reader consumes them (see
// fuzz/SessionInput.h). Names are indices in kSelfNames and kPeerNames.
class SessionSeed {
public:
    // Each integral is written with the range the reader consumes it with, since the range fixes
    // how many bytes are taken; a mismatch shifts every later integral. The operation's index uses
    // range kOpCount - 1.
    void op(session::Op o) { m_in.integral(session::kOpCount - 1, static_cast<std::uint8_t>(o)); }
    // A self or peer index reads back unchanged while it is no greater than the list size used as
    // range.
    void self(std::size_t i) { m_in.integral(session::kSelfNames.size(), i); }
    void peer(std::size_t i) { m_in.integral(session::kPeerNames.size(), i); }
    // Writes a chat's fields in the order the reader consumes them; only the two indices and the
    // text vary. Each maximum passed to text() must equal the reader's, because text() decides
    // from it where to cut and whether to add a terminator.
    void chatFields(std::size_t self, std::size_t peer, const std::string& text) {
        this->self(self);
        m_in.text("Alice", 24);
        this->peer(peer);
        m_in.text("Bob", 24);
        m_in.text("clRed", 20);
        m_in.text("Arial", 34);
        m_in.text("2026-12-12 10:00:00", 24);
        m_in.i16(10);
        // Four flags, one byte each, read back as 1, 0, 1, 0.
        for (std::uint8_t flag : {1, 0, 1, 0}) m_in.u8(flag);
        m_in.text(text, session::kMaxText);
    }
    void chat(std::size_t self, std::size_t peer, const std::string& text) {
        op(session::Op::Chat);
        chatFields(self, peer, text);
    }
    // Sender fields as for a chat, after a session text, then a member count and one peer index
    // per member. The count is written with range 7, so it reads back as written only for at most
    // seven members.
    void multChatFields(std::initializer_list<std::size_t> members, const std::string& text) {
        m_in.text("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}", 44);
        self(0);
        m_in.text("Alice", 24);
        m_in.text("clBlue", 20);
        m_in.text("Arial", 34);
        m_in.text("t", 24);
        m_in.i16(12);
        for (std::uint8_t flag : {0, 1, 0, 0}) m_in.u8(flag);
        m_in.integral(7, members.size());
        for (std::size_t m : members) peer(m);
        m_in.text(text, session::kMaxText);
    }
    void multChat(std::initializer_list<std::size_t> members, const std::string& text) {
        op(session::Op::MultChat);
        multChatFields(members, text);
    }
    // A file offer from self index 0 to `peer`, followed by four fixed texts at their widths.
    void fileSendFields(std::size_t peer) {
        self(0);
        m_in.text("Alice", 24);
        this->peer(peer);
        m_in.text("Bob", 24);
        m_in.text("the report", 260);
        m_in.text("t", 24);
        m_in.text("report.txt", 54);
        m_in.text("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FA}", 44);
    }
    void fileSend(std::size_t peer) {
        op(session::Op::FileSend);
        fileSendFields(peer);
    }
    // A chat to bob followed by `tail` in one write, sent in pieces of `piece` bytes.
    void rawAfterChat(const std::string& tail, std::uint8_t piece) {
        op(session::Op::Raw);
        // Two choices read before the chat fields, written as 1 in 0..3 and 0 in 0..2.
        m_in.integral(3, 1);
        m_in.integral(2, 0);
        chatFields(0, 0, "before the tail");
        // `tail` is cut to kMaxRaw, then `piece` follows as one byte.
        m_in.text(tail, session::kMaxRaw);
        m_in.u8(piece);
    }
    void status(const std::string& presence) {
        op(session::Op::Status);
        self(0);
        m_in.text(presence, 12);
    }
    void chgPass(const std::string& password) {
        op(session::Op::ChgPass);
        self(0);
        m_in.text(password, 24);
    }
    void chgInfo(const std::string& firstName, const std::string& birthday) {
        op(session::Op::ChgInfo);
        self(0);
        // One text per entry of kDetailWidths, each cut to its width: entry 0 gets `firstName`,
        // entry 11 `birthday`, every other entry "x".
        for (std::size_t i = 0; i < session::kDetailWidths.size(); ++i)
            m_in.text(i == 0 ? firstName : i == 11 ? birthday : "x", session::kDetailWidths[i]);
    }
    Bytes bytes() const { return m_in.bytes(); }

private:
    ProviderInput m_in;
};

void writeSessionSeeds(const std::filesystem::path& dir) {
    // Peer indices into kPeerNames, used as they stand in the calls below.
    constexpr std::size_t bob = 0, BOB = 1, alice = 4, carol = 6, nobody = 7;
    // Each SessionSeed becomes one corpus file, its operations read in the order they were added.
    SessionSeed chat;
    chat.chat(0, bob, "Hi/p12there");
    SessionSeed multi;
    multi.multChat({bob, carol, alice, BOB}, "to all of you");
    SessionSeed file;
    file.fileSend(bob);
    SessionSeed mixed;
    mixed.chat(0, BOB, std::string("caf\xE9 \x80", 6));
    mixed.status("Online");
    mixed.chgPass("secret");
    mixed.chgInfo("Alicia", "12/25/1990");
    // The explicit length keeps the zero byte, where the const char* constructor would stop after
    // "a".
    mixed.multChat({bob, bob, nobody}, std::string("a\0b\xFF", 4));
    mixed.fileSend(carol);
    mixed.rawAfterChat(std::string("\x07\x00\x00\x00", 4), 0);  // the start of a header: left incomplete
    // A second chat from self index 1 follows the raw write in the same input.
    mixed.chat(1, bob, "after the new sign-in");
    SessionSeed broken;
    const Bytes wrongLength = test::recordHeader("chat", 1);
    broken.rawAfterChat(std::string(wrongLength.begin(), wrongLength.end()), 7);  // a wrong body length
    broken.chat(0, 3, "again");
    const std::vector<std::pair<std::string, Bytes>> seeds = {
        {"chat", chat.bytes()}, {"multchat", multi.bytes()}, {"filesend", file.bytes()},
        {"mixed", mixed.bytes()}, {"protocol-error", broken.bytes()}};
    // Session seeds carry no chunk byte at the front.
    for (const auto& [name, bytes] : seeds) write(dir, name, bytes, false);
}

// The video fuzzer's input: datagrams, each after its length (uint16 LE).
void writeVideoSeeds(const std::filesystem::path& dir) {
    // Puts each datagram behind its two-byte length, low byte first: 1000 bytes become E8 03. A
    // datagram over 65535 bytes would not keep its length.
    const auto run = [](std::initializer_list<Bytes> datagrams) {
        Bytes all;
        for (const Bytes& d : datagrams) {
            all.push_back(static_cast<std::uint8_t>(d.size()));
            all.push_back(static_cast<std::uint8_t>(d.size() >> 8));
            all.insert(all.end(), d.begin(), d.end());
        }
        return all;
    };
    const std::string session = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    // A frame that starts like a coded one: stream, object and layer headers.
    Bytes frame = {0, 0, 1, 0xB0, 0xF5, 0, 0, 1, 0xB5, 0x09, 0, 0, 1, 0, 0, 0, 1, 0x20,
                   0x08, 0xC8, 0x0D, 0x40, 0x00, 0x51, 0x40, 0x3C, 0x84, 0, 0, 1, 0xB6, 0x10};
    // Pads the frame to 1000 bytes with 0x5A after the header bytes.
    frame.resize(1000, 0x5A);
    const auto fragments = fragmentVideoFrame(session, 1, 160, 120, frame);
    const auto other = fragmentVideoFrame(session, 2, 176, 144, Bytes(500, 7));
    // The seeds index f[0] to f[2] and o[0] to o[1], so the two calls must yield at least that
    // many fragments.
    const auto& f = *fragments;
    const auto& o = *other;
    write(dir, "in-order", run({f[0], f[1], f[2]}), false);
    // Out of order: f[1] comes after the second frame's first fragment, and the run ends with f[1]
    // and o[1].
    write(dir, "gap-and-new-frame", run({f[0], f[2], o[0], f[1], o[1]}), false);
    write(dir, "whole-frame", run({VideoDatagram{session, 0, 1, 1, 160, 120, 0, frame}.encode()}), false);
    write(dir, "overrun", run({VideoDatagram{session, 5, 1, 0, 160, 120, 10, Bytes(8, 1)}.encode(),
                               VideoDatagram{session, 5, 2, 1, 160, 120, 10, Bytes(8, 2)}.encode()}),
          false);
}

}  // namespace

int main(int argc, char** argv) {
    // Needs exactly one argument, the corpus root; otherwise prints usage and returns 2 without
    // writing anything.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds CORPUS_ROOT\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    ChatRecord chat;
    chat.senderId = "alice";
    chat.receiverId = "bob";
    chat.text = "Hi/p12there";
    MultChatRecord mult;
    mult.members = "bob\r\ncarol\r\n";
    mult.text = "hello";
    SucLogRecord suc;
    suc.displayName = "Alice";
    suc.directoryText = "alice\tAlice\r\n";
    suc.onlineListText = "alice\tOffline\r\n";
    AvInviteRecord av;
    av.sessionId = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    av.senderPort = "1974";
    av.targetId = "bob";

    // Records are joined into one stream so one seed carries every kind; default-constructed
    // records give their empty-field encodings.
    const Bytes serverStream = join({LoginRecord{"alice", "QcrUh3ALq4U=", 0}.encode(), encodeAlive(),
                                     StatusRecord{"alice", "Online"}.encode(), chat.encode(), mult.encode(),
                                     FileSendRecord{}.encode(), ChgPassRecord{}.encode(), ChgInfoRecord{}.encode()});
    const Bytes clientStream = join({suc.encode(), FailLogRecord{"invalid password"}.encode(),
                                     KikOutRecord{"faillog"}.encode(), chat.encode(), av.encode(), mult.encode(),
                                     FileSendRecord{}.encode(), StatusRecord{"bob", "Away"}.encode(),
                                     ChgPassRecord{}.encode(), ChgInfoRecord{}.encode()});
    // The record-reader seeds are the only ones written with the leading chunk byte.
    write(root / "fuzz_record_reader_server", "stream", serverStream, true);
    write(root / "fuzz_record_reader_client", "stream", clientStream, true);

    CServerDatagram probe;
    probe.serverAddress = "127.0.0.1";
    probe.seenPort = "1974";
    const std::vector<std::pair<std::string, Bytes>> datagrams = {
        {"cserver", probe.encode()},
        {"avinvite", av.encode()},
        {"audio", AudioDatagram{"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}", Bytes(60, 1)}.encode()},
        {"video", VideoDatagram{"s", 1, 1, 1, 176, 144, 3, Bytes{1, 2, 3}}.encode()},
    };
    // Each datagram is its own file in fuzz_datagram, named by its kind.
    for (const auto& [name, bytes] : datagrams) write(root / "fuzz_datagram", name, bytes, false);
    writeVideoSeeds(root / "fuzz_video");
    writeSessionSeeds(root / "fuzz_sessions");
    return 0;
}
