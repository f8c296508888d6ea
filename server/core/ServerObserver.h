#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kiv::server {

// One row of the console's clients list: one per connection.
struct ClientRow {
    std::uint64_t id = 0;          // the session's identifier, stable for its life
    std::string userName;          // "New sign in" until a sign-in succeeds
    std::string department;
    std::string ip;
    std::uint16_t port = 0;
    std::string signInTime;        // empty until signed in
    bool operator==(const ClientRow&) const = default;
};

// What the console (or the headless program) learns from the server core.
// Called from network and database threads, possibly at the same time from
// several; implementations hand the events to their own thread. Events about
// one session arrive in order.
class ServerObserver {
public:
    virtual ~ServerObserver() = default;
    // A line of the service log: date, time and the event's text.
    virtual void logLine(const std::string& line) = 0;
    virtual void clientAdded(const ClientRow&) {}
    virtual void clientUpdated(const ClientRow&) {}
    virtual void clientRemoved(std::uint64_t /*id*/) {}
    // Number of connections, signed in or not.
    virtual void onlineCountChanged(std::size_t /*count*/) {}
    // Start and Stop; addressText is the "Server address" text (empty when stopped).
    virtual void runningChanged(bool /*running*/, const std::string& /*addressText*/) {}
    // A client changed its own password or details ("chgpass", "chginfo"):
    // the console shows the users again.
    virtual void usersChanged() {}
    // Problems nobody asked about (a failed database update, a protocol error).
    virtual void diagnostic(const std::string& /*text*/) {}
};

}  // namespace kiv::server
