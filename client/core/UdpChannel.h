#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <utility>

#include "common/CodePage.h"
#include "common/Datagrams.h"

class QUdpSocket;

namespace kiv::client {

// The client's one UDP socket: bound to the first free port of a range
// (1974..1984 by default), used for the server address probe and for the
// audio/video datagrams. Incoming datagrams are parsed with the client's
// code page; the server's probe echoes go to one receiver, everything else
// ("avinvite", "audio", "video") to another, with the sender's address.
// Datagrams that do not parse are dropped. GUI thread only.
class UdpChannel : public QObject {
    Q_OBJECT
  public:
    using EchoReceiver = std::function<void(const common::CServerDatagram&)>;
    using MediaReceiver =
        std::function<void(const common::Datagram&, const QString& fromHost, quint16 fromPort)>;

    UdpChannel(const common::CodePage& codePage, quint16 firstPort, quint16 lastPort,
               QObject* parent = nullptr);

    // Binds the socket on the first free port of the range; false when none
    // can be bound (the client then runs without UDP).
    bool start();
    bool isStarted() const { return m_socket != nullptr; }
    // The bound port, 0 before a successful start().
    quint16 localPort() const { return m_localPort; }

    // The name the user typed for the server: looked up once, in the
    // background (never on the GUI thread), for send(). A numeric address
    // needs no look-up. A new name replaces the old one and its answer.
    void setServerName(const QString& host);
    // Sends a datagram to a numeric IPv4 address, or to the server's name
    // (waiting, at most kMaxWaiting datagrams, until its look-up has
    // answered). Any other name is refused: addresses a peer supplies are
    // never looked up, so that nobody can make the client wait on a name.
    // False when it cannot be sent (or is dropped).
    bool send(const QString& host, quint16 port, const QByteArray& datagram);
    static constexpr std::size_t kMaxWaiting = 32;
    // Sends a datagram to a numeric IPv4 address from the same socket, from
    // any thread (the video capture thread sends its frames this way, so
    // that they leave from the address the call's path was found with).
    // False when the socket is not bound, the address is not IPv4 or the
    // system refuses the datagram. Must not overlap start() or destruction.
    bool sendFromAnyThread(quint32 ipv4, quint16 port, const char* data, int size) const;

    void setEchoReceiver(EchoReceiver receiver) { m_echoReceiver = std::move(receiver); }
    void setMediaReceiver(MediaReceiver receiver) { m_mediaReceiver = std::move(receiver); }

  private:
    void onReadable();
    void onServerNameLookedUp(int lookupId, const QList<QHostAddress>& addresses);

    const common::CodePage& m_codePage;
    quint16 m_firstPort;
    quint16 m_lastPort;
    QUdpSocket* m_socket = nullptr;
    std::atomic<int> m_descriptor{-1};  // the socket's, for sendFromAnyThread
    quint16 m_localPort = 0;
    EchoReceiver m_echoReceiver;
    MediaReceiver m_mediaReceiver;
    QString m_serverName;
    QHostAddress m_serverAddress;  // null until the look-up answered with an IPv4 address
    int m_lookupId = -1;           // the running look-up, or -1
    struct Waiting {
        quint16 port;
        QByteArray datagram;
    };
    std::deque<Waiting> m_waiting;  // for the server's name, until its look-up answers
};

}  // namespace kiv::client
