#pragma once

// The input of the session fuzzer, read with FuzzedDataProvider: a sequence
// of operations of the signed-in sender "alice" while "bob" is signed out.
// Kept here so that the seed writer produces inputs the fuzzer reads back as
// meant. Order of consumption, per operation:
//
//   op       integral in [0, kOpCount)
//   Chat     sender name, sender display name (string 24), receiver name,
//            receiver display name (24), font colour (20), font name (34),
//            send time (24), font size (int16), bold, italic, underline,
//            offline (uint8 each), text (string kMaxText)
//   MultChat conversation id (44), sender name, sender display name (24),
//            font colour (20), font name (34), send time (24), font size,
//            bold, italic, underline, offline, member count in [0, 7] (7: the
//            member list is one string of 240; otherwise that many names,
//            each followed by CR LF), text (kMaxText)
//   FileSend sender name, sender display name (24), receiver name, receiver
//            display name (24), note (260), send time (24), file name (54),
//            stored name (44)
//   Raw      record count in [0, 3], each a record kind in [0, 2] (chat,
//            multchat, filesend) and that record's fields as above; then
//            arbitrary bytes (string kMaxRaw); then the size of the pieces
//            the bytes are sent in (uint8, 0: all at once)
//   Status   user name, presence (12)
//   ChgPass  user name, password (24)
//   ChgInfo  user name, then the 14 detail fields (strings, widths in
//            kDetailWidths)
//
// A name is an index in [0, list size]: a name of the list (sender names:
// kSelfNames, receiver names and members: kPeerNames), or for the index one
// past the list, an arbitrary string of 24. Strings are
// ConsumeRandomLengthString(max); integrals come from the end of the input.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kiv::fuzz::session {

enum class Op : std::uint8_t { Chat, MultChat, FileSend, Raw, Status, ChgPass, ChgInfo };
inline constexpr std::uint8_t kOpCount = 7;
inline constexpr std::size_t kMaxOps = 12;
inline constexpr std::size_t kMaxText = 1000;
inline constexpr std::size_t kMaxRaw = 1024;
inline constexpr std::size_t kArbitraryName = 24;

using namespace std::string_view_literals;

// Names the sender signs its records with: its own in several spellings,
// and others' (such records are dropped).
inline constexpr std::array<std::string_view, 8> kSelfNames = {
    "alice"sv, "ALICE"sv, "aLiCe"sv, "alice\0\x01x"sv, "bob"sv, "alicea"sv, "alic"sv, ""sv};

// Names records are addressed to: the signed-out receiver in several
// spellings, the sender, other users, nobody, and near misses.
inline constexpr std::array<std::string_view, 12> kPeerNames = {
    "bob"sv, "BOB"sv, "Bob"sv, "bob\0tail"sv, "alice"sv, "ALICE"sv,
    "carol"sv, "nobody"sv, "b\xC3\xB6" "b"sv, "bob\xFF"sv, " bob"sv, ""sv};

// The string lengths read for the 14 detail fields of "chginfo" (first name
// .. fax, in the record's order): a little over each field's width.
inline constexpr std::array<std::size_t, 14> kDetailWidths = {34, 34, 14, 24, 24, 54, 14, 24, 24, 24, 24, 22, 260, 24};

}  // namespace kiv::fuzz::session
