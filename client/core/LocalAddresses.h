#pragma once

#include <QStringList>
#include <optional>

namespace kiv::client {

// The IPv4 addresses of this computer in the IP stack's order (loopback
// left out), or the list given on the command line, which replaces them
// everywhere the client uses its own addresses.
QStringList localIpv4Addresses(const std::optional<QStringList>& override);

}  // namespace kiv::client
