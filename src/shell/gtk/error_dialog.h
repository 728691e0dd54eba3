// A fatal error shown where the user sees it: started from a menu, velto's
// standard error goes nowhere.
#pragma once

#include <string_view>

namespace velto::gtk {

// Shows `message` in a modal error dialog and returns once it is closed.
// On the main thread, once GTK has opened the display.
void show_fatal_error_dialog(std::string_view message);

}  // namespace velto::gtk
