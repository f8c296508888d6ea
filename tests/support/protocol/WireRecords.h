#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/Bytes.h"

namespace kiv::test {

// Records built by hand for clients of our own making, through the
// production encoders and the command table, so that no layout is copied.

// A "login" for `name` with the password encrypted as a client sends it.
common::Bytes encryptedLogin(const std::string& name, const std::string& password, std::uint8_t directoryFlag = 0);

// The 16-byte header of `word` announcing a body of `bodyLength` bytes;
// unused bytes of the word are zero. Cut it short for a header that stops
// half-way.
common::Bytes recordHeader(std::string_view word, std::int32_t bodyLength);

// Overwrites the BodyLength of a whole record's header.
void setBodyLength(common::Bytes& record, std::int32_t bodyLength);

// Overwrites the length field of tail `tail` (0 or 1) of a whole record of a
// known word with `length`, which then no longer matches what follows: a
// record that announces more (or less) than it holds. Throws
// std::invalid_argument for an unknown word or a tail it does not have.
void setTailLength(common::Bytes& record, std::size_t tail, std::int32_t length);

}  // namespace kiv::test
