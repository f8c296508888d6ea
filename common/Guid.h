#pragma once

#include <string>
#include <string_view>

namespace kiv::common {

// A new random GUID as text: "{" 8-4-4-4-12 upper-case hex digits "}", 38
// characters. Random bits come from the operating system's generator (a
// version 4 GUID). Thread-safe.
std::string newGuidText();

// True when `text` has exactly that form (upper-case hex digits only).
bool isGuidText(std::string_view text);

}  // namespace kiv::common
