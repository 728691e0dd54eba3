// The benchmark probe, shared by velto-bench and the bare window: tells the
// driver when the page is ready and times calls over the page's bridge.
//
// On stdout, one line per event (flushed at once):
//   bench view mono_ns=<CLOCK_MONOTONIC>     the probe was installed: the view exists, nothing loaded yet
//   bench ready mono_ns=<CLOCK_MONOTONIC> real_ns=<CLOCK_REALTIME> items=<device rows>
//               page_origin_ms=<navigation start, epoch ms> page_loaded_ms=<DOMContentLoaded>
//               page_listed_ms=<list in the DOM> page_painted_ms=<first paint, -1 if none yet>
//               page_ready_ms=<this frame>   (all ms after the navigation start)
//   bench bridge us=<round trip>,<round trip>,...   (after the warm-up calls)
//   bench burst n=<calls> settled=<n> ok=<n> failed=<n> ms=<whole burst>
//   bench listening                          the page shows a device as listening
//   bench not-listening                      the page shows none as listening
//   bench clicked mono_ns=<CLOCK_MONOTONIC>  a click command is clicking now
//   bench error <text>
// On stdin, one command per line:
//   bridge <calls> <warm-up>   that many sequential get_connection_status calls
//   burst <calls>              that many concurrent get_connection_status calls
//   listen <n>                 clicks the page's n-th (from 0) Listen button with the pointer
//   click <n>                  clicks it so without waiting for the page (Listen or Stop)
//   not-listening              waits until the page shows no device as listening
#pragma once

#include <webkit2/webkit2.h>

namespace velto::bench {

// Adds the probe to `view` before its page loads. Main thread only.
void install_probe(WebKitWebContext* context, WebKitWebView* view);

}  // namespace velto::bench
