#pragma once

#include <QString>

#include "common/Presence.h"

namespace kiv::client {

using common::Presence;

// The wire word of a presence state as the client's texts hold it.
inline QString presenceText(Presence p) {
    const std::string_view w = common::presenceWord(p);
    return QString::fromLatin1(w.data(), static_cast<qsizetype>(w.size()));
}

}  // namespace kiv::client
