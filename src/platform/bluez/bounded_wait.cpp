/*
 * Supplies the two errors wait_bounded can end with: a GIO timeout error translated by
 * error_from_call, and a fixed failure for work given up.
 */
#include "platform/bluez/bounded_wait.h"

#include <gio/gio.h>

#include "glib/owned.h"
#include "platform/device_runtime.h"
#include "platform/bluez/bluez_error.h"

namespace velto::bluez {

RuntimeError timed_out() {
    glib::Error error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "Timeout was reached"));
    return error_from_call(error.get());
}

RuntimeError superseded() { return RuntimeError{code_failure, superseded_description}; }

}  // namespace velto::bluez
