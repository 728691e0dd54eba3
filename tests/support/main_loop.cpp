/*
 * Runs a GLib main context from inside a test until a condition holds or the time is up. The
 * polling wait is the event-driven one plus a repeating timer, whose ticks wake the blocking
 * iteration so that the condition is asked again.
 */
#include "support/main_loop.h"

#include <glib.h>

namespace velto::testing {

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit, GMainContext* context) {
    if (done()) return true;
    bool expired = false;
    // Wakes the blocking iteration at the deadline at the latest.
    GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(
        timer, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &expired, nullptr);
    g_source_attach(timer, context);
    while (!done() && !expired) g_main_context_iteration(context, TRUE);
    // The callback writes to the local `expired`, so the source has to be off the context before
    // this frame ends. After a timeout it is off already, and destroying it again does nothing.
    g_source_destroy(timer);
    g_source_unref(timer);
    return done();
}

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                std::chrono::milliseconds interval) {
    const guint ticker = g_timeout_add(static_cast<guint>(interval.count()), [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
                                       nullptr);
    const bool held = pump_until(done, limit);
    g_source_remove(ticker);
    return held;
}

}  // namespace velto::testing
