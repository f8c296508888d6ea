#include "client/core/LocalAddresses.h"

#include <QNetworkInterface>

namespace kiv::client {

QStringList localIpv4Addresses(const std::optional<QStringList>& override) {
    if (override) return *override;
    QStringList out;
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) out << a.toString();
    return out;
}

}  // namespace kiv::client
