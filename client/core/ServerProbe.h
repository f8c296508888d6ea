#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "common/Datagrams.h"

namespace kiv::client {

// One of the server's addresses and what its probe found out.
struct ServerAddress {
    QString host;        // a line of the server's address list, as received
    quint8 direct = 0;   // 1: the last echo showed this client seen directly
    quint8 replied = 0;  // 1: an echo for this address has arrived
};

// Splits a text into lines the way the client reads every line list: at CR
// LF, LF or CR; a final line break does not make an empty last line.
QStringList splitLines(const QString& text);

// The server address probe: after each sign-in every address of the
// server's list is sent a "cserver" datagram; the echoes tell which
// addresses answer and whether the server saw this client directly.
// GUI thread only.
class ServerProbe {
  public:
    // Sends `datagram` to host:port; false when it cannot be sent.
    using Sender = std::function<bool(const QString& host, quint16 port, const QByteArray& datagram)>;

    // Rebuilds the list from the address text (one address per line) and
    // probes every entry in order at the server's UDP port, the address
    // written in the code page `cp`. A send that fails ends the probing; the
    // entries stay.
    void probe(const QString& addressText, quint16 serverUdpPort, const common::CodePage& cp,
               const Sender& send);

    // Applies a "cserver" echo: every entry whose host equals the echo's
    // ServerAddress gets replied 1 and direct 1 when SeenIP is one of
    // `localAddresses` and SeenPort is `localUdpPort`, else direct 0.
    void handleEcho(const common::CServerDatagram& echo, const QStringList& localAddresses,
                    quint16 localUdpPort);

    const std::vector<ServerAddress>& addresses() const { return m_list; }

    // The server address for relayed audio/video control: the first entry
    // that answered without seeing us directly, else `fallbackHost`.
    QString pickServerAddress(const QString& fallbackHost) const;

  private:
    std::vector<ServerAddress> m_list;
};

}  // namespace kiv::client
