/*
 * Reads the desktop idle time in milliseconds through the X11 screen saver extension, and returns
 * nullopt when the display, the extension, the info block or the query is unavailable.
 */
#include "client/ui/X11IdleClock.h"

#include <QGuiApplication>

// Xlib's macros (Status, None, ...) clash with Qt's names: after every Qt header.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace kiv::client {

std::optional<qint64> X11IdleClock::idleMilliseconds() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) return std::nullopt;
    int eventBase = 0, errorBase = 0;
    if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase)) return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return std::nullopt;
    std::optional<qint64> idle;
    // A failed query leaves idle empty, and the info block is freed on both paths.
    if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info))
        idle = static_cast<qint64>(info->idle);
    XFree(info);
    return idle;
}

}  // namespace kiv::client
