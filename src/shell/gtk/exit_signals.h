#pragma once

#include <functional>

#include "app/application.h"

namespace velto::gtk {

// A polite kill (SIGTERM, SIGINT, SIGHUP: the end of the desktop session
// among them) ends velto like "Quit", even while the main loop is held up
// (a session bus that does not answer while WebKit or GTK wait for it, a
// web process that does not start). A thread of its own takes the signal
// and asks the main loop with `ask_main_loop`; when the main loop has not
// begun the exit's session end within a second, the thread ends the
// listening itself, within the rest of the exit's bound, and the process.
void end_on_exit_signals(Application& app, std::function<void()> ask_main_loop);

}  // namespace velto::gtk
