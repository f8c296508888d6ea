// The reassembly of "video" datagrams into coded frames, over tables of
// datagram sequences: what each datagram does, which frame comes out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/media/VideoAssembler.h"

namespace kiv::media {
namespace {

using common::Bytes;
using common::VideoDatagram;
using Outcome = VideoAssembler::Outcome;

// One session id for every datagram built here, by fragments() and raw() alike.
constexpr const char* kSession = "{11111111-2222-3333-4444-555555555555}";

// Frame `id` of `length` bytes, whose byte i is (id * 31 + i) mod 251.
Bytes frameBytes(int id, std::size_t length) {
    Bytes b(length);
    // Different ids start at different values, so frames are told apart. Id 3 starts at 93 and id
    // 4 at 124.
    for (std::size_t i = 0; i < length; ++i) b[i] = static_cast<std::uint8_t>((id * 31 + i) % 251);
    return b;
}

// The datagrams our sender makes for frame `id`, parsed back.
std::vector<VideoDatagram> fragments(int id, std::size_t length, int width = 160, int height = 120) {
    const auto encoded = common::fragmentVideoFrame(kSession, id, static_cast<std::uint16_t>(width),
                                                    static_cast<std::uint16_t>(height), frameBytes(id, length));
    std::vector<VideoDatagram> out;
    for (const Bytes& d : *encoded) {
        // Parsed for the client side, so the tests see datagrams as the receiving client does.
        auto parsed = common::parseDatagram(d, common::Side::Client);
        out.push_back(std::get<VideoDatagram>(*parsed));
    }
    return out;
}

// Built by hand so fields that fragmentVideoFrame keeps consistent can contradict each other.
// Examples are a FrameLength shorter or longer than the bytes, frame number 0, or a picture size
// beyond the buffer.
VideoDatagram raw(std::int32_t frameNo, std::uint8_t fragmentNo, bool last, std::uint16_t frameLength,
                  Bytes fragment, std::uint16_t width = 160, std::uint16_t height = 120) {
    VideoDatagram d;
    d.sessionId = kSession;
    d.frameNo = frameNo;
    d.fragmentNo = fragmentNo;
    d.lastFragment = last ? 1 : 0;
    d.width = width;
    d.height = height;
    d.frameLength = frameLength;
    d.fragment = std::move(fragment);
    return d;
}

// One datagram pushed and the outcome expected from it; frame is compared only when the outcome is
// Complete.
struct Step {
    VideoDatagram datagram;
    Outcome outcome;
    Bytes frame = {};  // for Complete: the frame that comes out
};

struct Case {
    std::string name;
    std::vector<Step> steps;
};

// Each case runs on a fresh assembler in DatagramSequences, so no state carries from one case to
// the next.
std::vector<Case> cases() {
    const auto f441 = fragments(1, 441);
    const auto f1500 = fragments(2, 1500);  // 441, 441, 441, 177
    const auto a = fragments(3, 1000);      // 441, 441, 118
    const auto b = fragments(4, 600);       // 441, 159
    // In the FrameLength case, 441 + 100 = 541 passes 500, so fragment 2 is dropped and the frame
    // with it; fragment 3 is then dropped too. A short last fragment leaves the rest of the 8-byte
    // buffer zero. In the size case 352×288 = 101376 pixels completes, while 353×288 = 101664,
    // 704×145 = 102080 and width 0 are dropped.
    return {
        {"441 bytes travel in one datagram and complete at once",
         {{f441[0], Outcome::Complete, frameBytes(1, 441)}}},
        {"fragments 1, 2, 4: no frame, and 4 is dropped",
         {{f1500[0], Outcome::Partial}, {f1500[1], Outcome::Partial}, {f1500[3], Outcome::Dropped}}},
        {"all four fragments in order make the frame",
         {{f1500[0], Outcome::Partial},
          {f1500[1], Outcome::Partial},
          {f1500[2], Outcome::Partial},
          {f1500[3], Outcome::Complete, frameBytes(2, 1500)}}},
        {"a new first fragment discards the older partial frame",
         {{a[0], Outcome::Partial},
          {a[1], Outcome::Partial},
          {b[0], Outcome::Partial},
          {a[2], Outcome::Dropped},
          {b[1], Outcome::Complete, frameBytes(4, 600)}}},
        {"a repeated fragment is dropped and the frame goes on",
         {{a[0], Outcome::Partial}, {a[1], Outcome::Partial}, {a[1], Outcome::Dropped},
          {a[2], Outcome::Complete, frameBytes(3, 1000)}}},
        {"a fragment after the frame was complete is not a second frame",
         {{b[0], Outcome::Partial}, {b[1], Outcome::Complete, frameBytes(4, 600)}, {b[1], Outcome::Dropped}}},
        {"FrameNo 0 carries a whole frame and ends a partial one",
         {{a[0], Outcome::Partial},
          {raw(0, 1, true, 0, frameBytes(9, 50)), Outcome::Complete, frameBytes(9, 50)},
          {a[1], Outcome::Dropped}}},
        {"a fragment running past FrameLength drops its frame",
         {{raw(7, 1, false, 500, frameBytes(7, 441)), Outcome::Partial},
          {raw(7, 2, false, 500, frameBytes(8, 100)), Outcome::Dropped},
          {raw(7, 3, true, 500, frameBytes(8, 10)), Outcome::Dropped}}},
        {"a first fragment longer than FrameLength is dropped",
         {{raw(8, 1, true, 100, frameBytes(8, 200)), Outcome::Dropped}}},
        {"a last fragment that leaves FrameLength short still completes the frame's buffer",
         {{raw(9, 1, true, 8, Bytes{1, 2, 3}), Outcome::Complete, Bytes{1, 2, 3, 0, 0, 0, 0, 0}}}},
        {"a picture too large for the buffer is dropped",
         {{raw(10, 1, true, 3, Bytes{1, 2, 3}, 353, 288), Outcome::Dropped},
          {raw(10, 1, true, 3, Bytes{1, 2, 3}, 704, 145), Outcome::Dropped},
          {raw(10, 1, true, 3, Bytes{1, 2, 3}, 0, 120), Outcome::Dropped},
          {raw(10, 1, true, 3, Bytes{1, 2, 3}, 352, 288), Outcome::Complete, Bytes{1, 2, 3}}}},
    };
}

TEST(VideoAssemblerTest, DatagramSequences) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        VideoAssembler assembler;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("datagram " + std::to_string(i + 1));
            const Step& s = c.steps[i];
            // push() returns a result whose outcome field is compared here.
            EXPECT_EQ(assembler.push(s.datagram).outcome, s.outcome);
            if (s.outcome == Outcome::Complete) {
                EXPECT_EQ(assembler.frame(), s.frame);
                // The size of a completed frame is that of the datagram that completed it.
                EXPECT_EQ(assembler.frameWidth(), s.datagram.width);
                EXPECT_EQ(assembler.frameHeight(), s.datagram.height);
            }
        }
    }
}

TEST(VideoAssemblerTest, SizeChangesAreReportedOnTheFirstDatagramOfTheNewSize) {
    VideoAssembler assembler;
    // 900 bytes splits into three fragments (441, 441, 18) at either size, so the nine flags fall
    // three to each pass.
    const auto small = fragments(1, 900, 160, 120);
    const auto large = fragments(2, 900, 176, 144);
    std::vector<bool> changed;
    // Going back to the small size is reported again, so the assembler compares with the last size
    // rather than with sizes already seen. The third pass reuses frame number 1 after 2 and still
    // completes, as frames being 3 shows.
    for (const auto* list : {&small, &large, &small})
        for (const VideoDatagram& d : *list) changed.push_back(assembler.push(d).sizeChanged);
    // Three fragments each: the first datagram of each size reports it,
    // before its frame is complete.
    EXPECT_EQ(changed, (std::vector<bool>{true, false, false, true, false, false, true, false, false}));

    // An oversize datagram changes nothing, not even the last size.
    EXPECT_FALSE(assembler.push(raw(5, 1, true, 1, Bytes{1}, 400, 300)).sizeChanged);
    // Still the small size of the third pass, because the oversize datagram left it unchanged.
    EXPECT_EQ(assembler.lastWidth(), 160);
    EXPECT_EQ(assembler.lastHeight(), 120);
    EXPECT_EQ(assembler.counters().oversize, 1u);
    // The three completed frames; the oversize datagram adds none.
    EXPECT_EQ(assembler.counters().frames, 3u);
}

}  // namespace
}  // namespace kiv::media
