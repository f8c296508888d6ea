#include "common/Commands.h"

#include <algorithm>

namespace kiv::common {
namespace {

constexpr TailField kNoTail{0, TailLength::U16};

// clang-format off
constexpr std::array<CommandInfo, 15> kTable{{
    //  id                 word        header fixed tails  tail fields                                                tcp    udp    server client
    {Command::Login,    "login",    43,  43,  0, {kNoTail, kNoTail},                                             true,  false, true,  false},
    {Command::Alive,    "alive",    0,   0,   0, {kNoTail, kNoTail},                                             true,  false, false, false},
    {Command::Status,   "status",   32,  32,  0, {kNoTail, kNoTail},                                             true,  false, true,  true},
    {Command::ChgPass,  "chgpass",  42,  42,  0, {kNoTail, kNoTail},                                             true,  false, true,  true},
    {Command::ChgInfo,  "chginfo",  580, 580, 0, {kNoTail, kNoTail},                                             true,  false, true,  true},
    {Command::SucLog,   "suclog",   154, 154, 2, {TailField{146, TailLength::I32}, TailField{150, TailLength::I32}}, true,  false, false, true},
    {Command::FailLog,  "faillog",  101, 101, 0, {kNoTail, kNoTail},                                             true,  false, false, true},
    {Command::KikOut,   "kikout",   256, 256, 0, {kNoTail, kNoTail},                                             true,  false, false, true},
    {Command::Chat,     "chat",     161, 161, 1, {TailField{158, TailLength::U16}, kNoTail},                       true,  false, true,  true},
    {Command::MultChat, "multchat", 244, 244, 2, {TailField{165, TailLength::U16}, TailField{241, TailLength::U16}}, true,  false, true,  true},
    {Command::FileSend, "filesend", 453, 453, 0, {kNoTail, kNoTail},                                             true,  false, true,  true},
    {Command::AvInvite, "avinvite", 259, 259, 0, {kNoTail, kNoTail},                                             true,  true,  false, true},
    {Command::CServer,  "cserver",  69,  69,  0, {kNoTail, kNoTail},                                             false, true,  false, false},
    {Command::Audio,    "audio",    59,  43,  1, {TailField{41, TailLength::U16}, kNoTail},                        false, true,  false, false},
    {Command::Video,    "video",    59,  55,  1, {TailField{51, TailLength::U16}, kNoTail},                        false, true,  false, false},
}};
// clang-format on

}  // namespace

std::span<const CommandInfo> commandTable() { return kTable; }

const CommandInfo& commandInfo(Command c) { return kTable[static_cast<std::size_t>(c)]; }

const CommandInfo* findCommand(ByteView field) {
    if (field.size() < kCommandFieldSize) return nullptr;
    const std::size_t len = field[0];
    if (len > kCommandFieldSize - 1) return nullptr;
    const std::string_view word = asChars(field.subspan(1, len));
    for (const CommandInfo& info : kTable) {
        if (info.word == word) return &info;
    }
    return nullptr;
}

}  // namespace kiv::common
