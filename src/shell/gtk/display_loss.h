// The desktop session's end can take the window system away before any
// signal reaches velto: the X server of a session ends with it.
#pragma once

#include <functional>

namespace velto::gtk {

// From now on a lost connection to the X display calls `lost` where GDK
// would end the process at once (status 1, nothing of velto's exit run);
// `lost` must not return, and cannot use the display. Nothing on other
// window systems. Main thread, after GTK is initialised.
void on_display_loss(std::function<void()> lost);

}  // namespace velto::gtk
