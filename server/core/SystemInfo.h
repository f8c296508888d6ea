#pragma once

#include <string>
#include <vector>

namespace kiv::server {

// The current local date and time as the server writes them in log lines and
// sign-in times: "YYYY-MM-DD hh:mm:ss".
std::string nowText();

// The machine's IPv4 addresses in the order the system lists them, loopback
// left out unless there is no other.
std::vector<std::string> localIpv4Addresses();

// The "Server address" text: each address followed by CR LF, keeping only the
// whole lines that fit into `capacity` bytes.
std::string addressListText(const std::vector<std::string>& addresses, std::size_t capacity = 50);

// Raises the soft open-file limit to the hard limit.
void raiseOpenFileLimit();

// ASCII letters to upper case; the server's relays match names this way.
std::string upperName(std::string_view name);

}  // namespace kiv::server
