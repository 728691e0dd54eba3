// When WebKit cannot start the page's sandboxed processes (bubblewrap
// refused, as where unprivileged user namespaces are restricted, or the new
// web process died as it started), it ends the process from inside its own
// code with a fatal GLib error. This turns that end into one the user can
// read, after one fresh try: a failure that happens once costs no dialog.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

namespace velto::gtk {

// Whether a fatal message from WebKit says that its sandbox or the web
// process could not be started.
bool is_sandbox_start_failure(std::string_view message);

// Notes what a fresh start of this image needs: the descriptors the process
// was started with (the fresh image gets those only) and its command line.
// `end_session` ends the listening, bounded, before the fresh start. First
// thing in the shell's build, before GTK opens anything.
void prepare_for_a_fresh_start(std::function<void()> end_session);

// Installs the GLib log writer that catches those messages and reports
// them (below); every other message goes to GLib's default writer. Once,
// on the main thread, after GTK has opened the display.
void watch_for_sandbox_start_failures();

// A page committed in `view` (its web process runs it, long before the
// page has finished loading) proves that the web process started: a later
// failure counts as a first one again.
void forget_start_failures_once_a_page_runs(WebKitWebView* view);

// Writes one line to standard error and starts velto afresh in this
// process (exec): after a first failure to start velto again as usual,
// after a second one in a row to show the dialog below, passing `reason`
// on. The sandbox stays on: velto never starts the page without it.
[[noreturn]] void report_sandbox_start_failure(std::string_view reason);

// In the fresh image: when a reason was passed on, shows a message dialog
// saying why velto cannot show its window and ends the process with status
// 101 once it is closed; otherwise returns. After GTK has opened the display,
// before any web view exists.
void show_reported_sandbox_start_failure();

}  // namespace velto::gtk
