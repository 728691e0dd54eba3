/*
 * Swaps Xlib's fatal I/O error handler for one that runs a callback before the process ends.
 */
#include "shell/gtk/display_loss.h"

#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace velto::gtk {
namespace {

// Xlib's handler takes no user data, so the callback has to be static.
std::function<void()> when_lost;

int on_io_error(Display*) {
    // Xlib ends the process itself if this returns.
    std::fputs("velto: the connection to the display was lost\n", stderr);
    if (when_lost) when_lost();
    std::_Exit(1);
}

}  // namespace

void on_display_loss(std::function<void()> lost) {
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
    when_lost = std::move(lost);
    XSetIOErrorHandler(on_io_error);
}

}  // namespace velto::gtk
