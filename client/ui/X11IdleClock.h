#pragma once

#include "client/core/IdleWatcher.h"

namespace kiv::client {

// The desktop's idle time from the X11 screen saver extension. Unknown
// (nullopt) on a platform without an X11 display, or when the server lacks
// the extension. GUI thread only.
class X11IdleClock : public IdleClock {
  public:
    std::optional<qint64> idleMilliseconds() override;
};

}  // namespace kiv::client
