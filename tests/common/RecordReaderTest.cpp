// The stream reader: records cut at any byte boundary read back identically,
// with each side's reading rules and the protocol errors.
#include <gtest/gtest.h>

#include <random>

#include "common/Datagrams.h"
#include "common/MessageRecords.h"
#include "common/RecordReader.h"
#include "common/SessionRecords.h"
#include "ByteImage.h"

using namespace kiv::common;

namespace {

// Only the 16 header bytes are built. The announced body length is written but no body follows, so
// the reader must not wait for one.
Bytes headerOnly(std::string_view word, std::int32_t bodyLength) {
    return ByteImage(16).header(word, bodyLength).bytes();
}

Bytes concat(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Reads `stream` fed in the given chunk sizes; returns the records' bytes.
// `inPlace`: with readInPlace(), which must hand a record that lies whole in
// its chunk as a view of the chunk.
std::vector<Bytes> readAll(Side side, const Bytes& stream, const std::vector<std::size_t>& cuts, bool* ok = nullptr,
                           bool inPlace = false) {
    RecordReader reader(side);
    std::vector<Bytes> out;
    std::size_t pos = 0;
    bool good = true;
    // Each cut is an absolute offset into stream: feedTo passes the bytes from the previous cut up
    // to end, and the final call delivers the rest.
    auto feedTo = [&](std::size_t end) {
        const ByteView chunk = ByteView(stream).subspan(pos, end - pos);
        if (!inPlace) {
            // Once feed fails, good stays false and the short-circuit skips later chunks.
            good = good && reader.feed(chunk, [&](RawRecord&& r) { out.push_back(std::move(r.bytes)); });
        } else {
            ByteView input = chunk;
            // Reads until the reader needs more input or fails. A failure ends this chunk, and
            // later chunks do no reading because more starts from good.
            for (bool more = good; more;) {
                const bool atBoundary = reader.atRecordBoundary();
                const CommandInfo* info = nullptr;
                ByteView view;
                RawRecord spill;
                switch (reader.readInPlace(input, info, view, spill)) {
                    case RecordReader::Status::Record:
                        // spill must be empty exactly when the record began at a record boundary
                        // and its view lies wholly inside this chunk. A record split across chunks
                        // must come back through spill instead.
                        EXPECT_EQ(spill.bytes.empty(), atBoundary && view.data() >= chunk.data() &&
                                                           view.data() + view.size() <= chunk.data() + chunk.size());
                        // The view is copied at once because it points either into the chunk or
                        // into spill, which lives only for this iteration.
                        out.emplace_back(view.begin(), view.end());
                        break;
                    case RecordReader::Status::NeedMore: more = false; break;
                    case RecordReader::Status::Error: more = good = false; break;
                }
            }
        }
        pos = end;
    };
    for (std::size_t c : cuts) feedTo(c);
    feedTo(stream.size());
    if (ok) *ok = good;
    // After all input a good stream must end exactly on a record boundary, never partway through a
    // record.
    EXPECT_TRUE(reader.atRecordBoundary() || !good);
    return out;
}

ChatRecord chat(std::string text) {
    ChatRecord c;
    c.senderId = "alice";
    c.receiverId = "bob";
    c.text = std::move(text);
    return c;
}

// One of every record the client reads, with "alive" and unknown words in
// between (their headers only).
std::vector<Bytes> clientSequence() {
    SucLogRecord s;
    s.displayName = "Alice";
    s.directoryText = "alice\tAlice\r\n";
    s.onlineListText = "alice\tOffline\r\n";
    // The copy clears only the directory, so the directory tail is exercised at zero length.
    SucLogRecord resign = s;
    resign.directoryText.clear();
    MultChatRecord m;
    m.members = "bob\r\ncarol\r\n";
    m.text = "hi";
    AvInviteRecord av;
    av.sessionId = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    // The header-only "Chat" (capital C) and "login" are words the client does not read, so the
    // reader takes just their 16 bytes despite the announced lengths.
    return {s.encode(),
            headerOnly("alive", 0),
            FailLogRecord{"invalid password"}.encode(),
            chat("").encode(),
            chat("with text").encode(),
            headerOnly("Chat", 161),
            av.encode(),
            m.encode(),
            FileSendRecord{}.encode(),
            StatusRecord{"bob", "Away"}.encode(),
            ChgPassRecord{"alice", "x"}.encode(),
            ChgInfoRecord{}.encode(),
            resign.encode(),
            headerOnly("login", 43),
            KikOutRecord{"faillog"}.encode()};
}

std::vector<Bytes> serverSequence() {
    MultChatRecord m;
    m.members = "bob\r\nbob\r\n";
    m.text = "twice";
    // On the server side "suclog" and "avinvite" are client-bound and "xyz" is unknown, so each is
    // consumed as a bare header between real records.
    return {LoginRecord{"alice", "QcrUh3ALq4U=", 0}.encode(),
            headerOnly("alive", 0),
            StatusRecord{"alice", "Online"}.encode(),
            chat("hello").encode(),
            headerOnly("suclog", 154),
            m.encode(),
            FileSendRecord{}.encode(),
            headerOnly("xyz", 0),
            ChgPassRecord{"alice", "new"}.encode(),
            headerOnly("avinvite", 259),
            ChgInfoRecord{}.encode(),
            headerOnly("alive", 0)};
}

// Both sides are run with feed() and readInPlace(). No input, every single cut point, byte-by-byte
// input and 200 random chunkings must each give back the original records.
TEST(RecordReader, EveryCutPointReadsBackTheSameRecords) {
    for (bool inPlace : {false, true})
        for (Side side : {Side::Server, Side::Client}) {
            SCOPED_TRACE(std::string(side == Side::Server ? "server" : "client") + (inPlace ? ", in place" : ""));
            const std::vector<Bytes> records = side == Side::Server ? serverSequence() : clientSequence();
            const Bytes stream = concat(records);
            auto read = [&](const std::vector<std::size_t>& cuts) { return readAll(side, stream, cuts, nullptr, inPlace); };
            EXPECT_EQ(read({}), records);
            for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
                ASSERT_EQ(read({cut}), records) << "cut at " << cut;
            }
            // Byte by byte, and many random chunkings with two or more cuts.
            std::vector<std::size_t> every(stream.size());
            for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
            EXPECT_EQ(read(every), records);
            // The fixed seed makes the chunkings repeatable. Each step adds 1 to 300 bytes, so
            // cuts strictly increase and stay inside the stream.
            std::mt19937 rng(42);
            for (int round = 0; round < 200; ++round) {
                std::vector<std::size_t> cuts;
                for (std::size_t pos = 0; pos < stream.size();) {
                    pos += 1 + rng() % 300;
                    if (pos < stream.size()) cuts.push_back(pos);
                }
                ASSERT_EQ(read(cuts), records) << "round " << round;
            }
        }
}

// A header whose word this side does not read comes back as a 16-byte record with no command info,
// whatever length it announces. "alive" is reported as a command and is also 16 bytes, even when
// it announces 99.
TEST(RecordReader, WordsTheSideDoesNotReadConsumeOnlyTheirHeader) {
    struct Case {
        Side side;
        std::string word;
        std::int32_t bodyLength;
        bool known;  // the reader reports the command (only "alive" among these)
    };
    const Case cases[] = {
        {Side::Server, "alive", 0, true},    {Side::Server, "alive", 99, true},
        {Side::Server, "suclog", 154, false}, {Side::Server, "avinvite", 259, false},
        {Side::Server, "kikout", 256, false}, {Side::Server, "CHAT", 161, false},
        {Side::Server, "cserver", 69, false}, {Side::Client, "login", 43, false},
        {Side::Client, "alive", 0, true},    {Side::Client, "Status", 32, false},
        {Side::Client, "audio", 59, false},  {Side::Client, "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const Bytes next = StatusRecord{"bob", "Online"}.encode();
        // The real status record after the bare header proves reading resumed exactly 16 bytes
        // later.
        const Bytes stream = concat({headerOnly(c.word, c.bodyLength), next});
        RecordReader reader(c.side);
        std::vector<RawRecord> got;
        ASSERT_TRUE(reader.feed(stream, [&](RawRecord&& r) { got.push_back(std::move(r)); }));
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].bytes.size(), 16u);
        EXPECT_EQ(got[0].info != nullptr, c.known);
        EXPECT_EQ(got[0].word(), c.word);
        ASSERT_NE(got[1].info, nullptr);
        EXPECT_EQ(got[1].info->id, Command::Status);
        EXPECT_EQ(got[1].bytes, next);
    }
}

// A known word whose announced length differs from its fixed body (chat 160 against 161, login 44
// against 43) is an error. So is a length of 0 or -1 for a client-read word, or a suclog tail
// length that is negative or over 64 MiB. After any error the reader stays failed.
TEST(RecordReader, ProtocolErrorsFailTheConnection) {
    Bytes negativeTail = SucLogRecord{}.encode();
    // In the suclog layout the online-list length sits at body offset 150 and the directory length
    // at 146.
    putI32(negativeTail, 16 + 150, -1);
    Bytes hugeTail = SucLogRecord{}.encode();
    putI32(hugeTail, 16 + 146, 64 * 1024 * 1024 + 1);
    struct Case {
        const char* name;
        Side side;
        Bytes stream;
    };
    const Case cases[] = {
        {"chat with BodyLength 160", Side::Server, headerOnly("chat", 160)},
        {"login with BodyLength 44", Side::Server, headerOnly("login", 44)},
        {"chgpass with BodyLength 0", Side::Client, headerOnly("chgpass", 0)},
        {"faillog with BodyLength -1", Side::Client, headerOnly("faillog", -1)},
        {"suclog with a negative online list length", Side::Client, negativeTail},
        {"suclog with a directory over 64 MiB", Side::Client, hugeTail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordReader reader(c.side);
        ByteView in(c.stream);
        RawRecord r;
        EXPECT_EQ(reader.read(in, r), RecordReader::Status::Error);
        EXPECT_FALSE(reader.error().empty());
        // Stays failed.
        const Bytes good = StatusRecord{"a", "Online"}.encode();
        ByteView more(good);
        EXPECT_EQ(reader.read(more, r), RecordReader::Status::Error);
    }
}

TEST(RecordReader, HoldsOnlyWhatTheRecordInHandNeeds) {
    // A "suclog" that announces a 60 MiB directory but delivers 1000 bytes of
    // it: the reader's buffer grows with what arrives, not with the claim.
    SucLogRecord s;
    Bytes head = s.encode();
    putI32(head, 16 + 146, 60 * 1024 * 1024);
    head.resize(head.size() + 1000, 'x');
    RecordReader reader(Side::Client);
    ByteView in(head);
    RawRecord r;
    // The suclog is incomplete, so read asks for more. It holds exactly the bytes received
    // (encoded record plus 1000), not the 60 MiB claimed.
    EXPECT_EQ(reader.read(in, r), RecordReader::Status::NeedMore);
    EXPECT_EQ(reader.pendingBytes(), head.size());

    // A record followed by the start of the next leaves the rest in the input.
    const Bytes a = chat("one").encode();
    const Bytes b = chat("two").encode();
    Bytes stream = concat({a, b});
    RecordReader r2(Side::Server);
    ByteView in2(stream);
    // read returns one record and leaves the next one untouched in the input. The record's buffer
    // capacity equals its size, with no spare room.
    ASSERT_EQ(r2.read(in2, r), RecordReader::Status::Record);
    EXPECT_EQ(r.bytes, a);
    EXPECT_EQ(r.bytes.capacity(), a.size());
    EXPECT_EQ(in2.size(), b.size());
}

}  // namespace
