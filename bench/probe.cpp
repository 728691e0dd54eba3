/*
 * Measures a page from two sides: an injected script posts messages to a `bench` handler, and
 * commands read from standard input start further scripts or synthetic clicks. install_probe ties
 * both inputs to one heap-allocated Probe, handed to the callbacks as user data. run_command notes
 * a start time and evaluates a script; its messages return to on_message, which stamps them and
 * prints results through emit. The callbacks run on the GTK main loop, so the shared times need no
 * lock, but they describe one bridge run and one burst at a time. The bridge and burst scripts
 * call window.veltoBench, so the ready script must have run first.
 */
#include "probe.h"

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "glib/owned.h"

namespace velto::bench {
namespace {

// Watches the page from its first node: ready is the first animation frame
// after the device list (rows, or the empty-state text) has replaced the
// loading state, which only happens once list_bluetooth_devices answered.
constexpr const char* ready_script = R"JS((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.bench;
  // The benchmark times the page's own transport: it takes the claim the
  // shell's script left (that script runs first) and leaves the page one
  // that hands over the same transport, for the page to take as ever.
  const offer = window.velto;
  const invoke = offer && typeof offer.claim === 'function' ? offer.claim() : undefined;
  if (typeof invoke === 'function') {
    let taken = false;
    const claim = () => {
      if (taken) return undefined;
      taken = true;
      delete window.velto;
      return invoke;
    };
    Object.defineProperty(window, 'velto', { configurable: true, value: Object.freeze({ claim }) });
    Object.defineProperty(window, 'veltoBench', { value: Object.freeze({ invoke }) });
  }
  let seen = false;
  const observer = new MutationObserver(() => {
    if (seen) return;
    const root = document.getElementById('root');
    if (!root) return;
    const items = root.querySelectorAll('.device-item').length;
    if (items === 0 && !root.textContent.includes('No devices found.')) return;
    seen = true;
    observer.disconnect();
    const listed = performance.now();
    requestAnimationFrame(() => {
      // Where the page's own time went: from the navigation's start (epoch ms)
      // to its DOMContentLoaded, the list in the DOM, the first paint (the
      // loading state, when it was painted before the list) and this frame.
      const nav = performance.getEntriesByType('navigation')[0];
      const loaded = nav ? nav.domContentLoadedEventEnd : -1;
      const paint = performance.getEntriesByType('paint')[0];
      const painted = paint ? paint.startTime : -1;
      handler.postMessage(
        `ready ${items} ${performance.timeOrigin} ${loaded} ${listed} ${painted} ${performance.now()}`);
    });
  });
  observer.observe(document, { childList: true, subtree: true, characterData: true });
})();)JS";

// Sequential calls: each completion is posted before the next call starts,
// so the native side sees one message per round trip and times the gaps.
constexpr const char* bridge_script = R"JS((async (n) => {
  const post = (m) => window.webkit.messageHandlers.bench.postMessage(m);
  for (let i = 0; i < n; i++) {
    try {
      JSON.parse(await window.veltoBench.invoke('get_connection_status', '{}'));
    } catch (e) {
      post('rtt-error ' + String(e));
      return;
    }
    post('rtt');
  }
  post('rtt-done');
})(%d); 0)JS";

// Concurrent calls: a promise settles at most once, so `settled` reaching n
// means every call got exactly one answer. A stuck call shows as a count
// short of n when the deadline reports.
constexpr const char* burst_script = R"JS(((n) => {
  const post = (m) => window.webkit.messageHandlers.bench.postMessage(m);
  let settled = 0, ok = 0, failed = 0, reported = false;
  const report = () => {
    if (reported) return;
    reported = true;
    post(`burst ${n} ${settled} ${ok} ${failed}`);
  };
  for (let i = 0; i < n; i++) {
    window.veltoBench.invoke('get_connection_status', '{}')
      .then((reply) => { if (JSON.parse(reply).ok) ok++; else failed++; }, () => { failed++; })
      .then(() => { if (++settled === n) report(); });
  }
  setTimeout(report, 30000);
})(%d); 0)JS";

// Where the n-th Listen button's centre is, in view coordinates; the probe
// clicks there with the pointer (the page follows only the user's clicks).
constexpr const char* listen_button_script = R"JS((() => {
  const button = document.querySelectorAll('.listen-btn')[%d];
  if (!button) return 'none';
  const r = button.getBoundingClientRect();
  return `${r.left + r.width / 2} ${r.top + r.height / 2}`;
})())JS";

// Reports once the page shows a device as listening (its pulse is on the
// screen), or with 0 once it shows none (a Stop answered and drawn).
constexpr const char* listening_script = R"JS(((want) => {
  const post = (m) => window.webkit.messageHandlers.bench.postMessage(m);
  const started = performance.now();
  const check = () => {
    if (Boolean(document.querySelector('.pulse-dot')) === Boolean(want)) post(want ? 'listening' : 'not-listening');
    else if (performance.now() - started > 30000) post('listen-error the page ' + (want ? 'never showed the device as listening' : 'still shows a device as listening'));
    else setTimeout(check, 50);
  };
  check();
})(%d); 0)JS";

// The seconds are widened to 64 bits before the multiplication, so the product cannot overflow a
// narrower type: 12 s and 345 ns give 12000000345.
std::int64_t now_ns(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The flush matters when stdout is a pipe: the line would otherwise sit in the buffer while the
// driver waits for it.
void emit(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// State shared by the stdin commands and the page's messages. The view is a borrowed pointer, with
// no reference taken here.
struct Probe {
    WebKitWebView* view;
    // Round trips in progress: the start, then one stamp per completion.
    std::int64_t bridge_start = 0;
    // How many leading round trips report_bridge leaves out of its line.
    int bridge_warmup = 0;
    // Monotonic nanoseconds, in order of arrival; each stamp also serves as the start of the next
    // round trip.
    std::vector<std::int64_t> stamps;
    std::int64_t burst_start = 0;
};

// Fills the one %d of a script template and evaluates it without waiting; results come back as
// messages to on_message. A template may hold no other percent sign, because snprintf would read
// it as a conversion.
void run_script(Probe& probe, const char* format, int count) {
    // An int prints as at most 11 characters in place of the two of %d, so 32 spare bytes cover
    // the number and the terminating null.
    std::vector<char> script(std::string(format).size() + 32);
    std::snprintf(script.data(), script.size(), format, count);
    webkit_web_view_evaluate_javascript(probe.view, script.data(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Turns the stamps into gaps and prints them in microseconds. With a start of 1000000 ns, stamps
// at 1900000, 2300000 and 2650000 and a warm-up of 1, the gaps are 900, 400 and 350 us and the
// line ends in us=400,350.
void report_bridge(Probe& probe) {
    std::ostringstream line;
    line << "bench bridge us=";
    std::int64_t previous = probe.bridge_start;
    bool first = true;
    for (std::size_t i = 0; i < probe.stamps.size(); ++i) {
        const std::int64_t gap = probe.stamps[i] - previous;
        // Moved on before the warm-up check, so the first reported gap is measured from the last
        // warm-up call and not from the start of the run.
        previous = probe.stamps[i];
        if (static_cast<int>(i) < probe.bridge_warmup) continue;
        line << (first ? "" : ",") << gap / 1000.0;
        first = false;
    }
    probe.stamps.clear();
    emit(line.str());
}

// Sorts the page's messages by their text. Both clocks are read before the text is converted or
// parsed, so that work does not count towards the times.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto& probe = *static_cast<Probe*>(data);
    const std::int64_t mono = now_ns(CLOCK_MONOTONIC);
    // The page gives its navigation start as epoch milliseconds, so a wall-clock stamp is needed
    // to set the two side by side; the monotonic one serves for durations.
    const std::int64_t real = now_ns(CLOCK_REALTIME);
    char* raw = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    const std::string text = raw != nullptr ? raw : "";
    g_free(raw);

    // An exact match, because "rtt-done" and "rtt-error ..." share this prefix and must not count
    // as completions.
    if (text == "rtt") {
        probe.stamps.push_back(mono);
    } else if (text.starts_with("ready ")) {
        // The fields are read in the order ready_script writes them, so the two must change
        // together; a field that fails to parse keeps its 0.
        int items = 0;
        double origin = 0, loaded = 0, listed = 0, painted = 0, frame = 0;
        std::sscanf(text.c_str(), "ready %d %lf %lf %lf %lf %lf", &items, &origin, &loaded, &listed, &painted, &frame);
        char page[256];
        std::snprintf(page, sizeof page,
                      " items=%d page_origin_ms=%.3f page_loaded_ms=%.1f page_listed_ms=%.1f page_painted_ms=%.1f"
                      " page_ready_ms=%.1f",
                      items, origin, loaded, listed, painted, frame);
        emit("bench ready mono_ns=" + std::to_string(mono) + " real_ns=" + std::to_string(real) + page);
    } else if (text == "rtt-done") {
        report_bridge(probe);
    } else if (text == "listening" || text == "not-listening") {
        emit("bench " + text);
    } else if (text.starts_with("listen-error ")) {
        // 13 is the length of "listen-error " with its space, so just the explanation is printed.
        emit("bench error " + text.substr(13));
    } else if (text.starts_with("burst ")) {
        int n = 0, settled = 0, ok = 0, failed = 0;
        std::sscanf(text.c_str(), "burst %d %d %d %d", &n, &settled, &ok, &failed);
        char line[160];
        // The time runs from just before the script was handed to the view until its report
        // arrived. When calls are stuck, the report comes from the page's 30 s timer, so settled
        // is below n and ms is above 30000.
        std::snprintf(line, sizeof line, "bench burst n=%d settled=%d ok=%d failed=%d ms=%.3f", n, settled, ok,
                      failed, double(mono - probe.burst_start) / 1e6);
        emit(line);
    } else {
        // A failed bridge call lands here as "rtt-error ..."; no bridge line follows it, since the
        // script stops at once.
        emit("bench error " + text);
    }
}

// A press and a release of the first button at (x, y) of the view, as the
// pointer gives them.
void click_at(WebKitWebView* view, double x, double y) {
    GtkWidget* widget = GTK_WIDGET(view);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        std::unique_ptr<GdkEvent, glib::Releaser<GdkEvent, gdk_event_free>> owned(gdk_event_new(type));
        GdkEvent* event = owned.get();
        // gdk_event_free drops a reference on the event's window, so the event needs one of its
        // own; without it the widget's window would lose a reference at every click.
        event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x;
        event->button.y = y;
        event->button.button = 1;
        gdk_event_set_device(event, gdk_seat_get_pointer(seat));
        gtk_widget_event(widget, event);
    }
}

// Clicks the n-th Listen (or Stop) button with the pointer. `listening`:
// then reports once the page shows the device as listening; otherwise says
// when it clicked, stamped here just before the press.
void click_button(Probe& probe, int index, bool listening) {
    // Carries the request over to the callback, which runs after click_button has returned.
    struct Click {
        Probe* probe;
        bool listening;
    };
    std::vector<char> script(std::string(listen_button_script).size() + 32);
    std::snprintf(script.data(), script.size(), listen_button_script, index);
    webkit_web_view_evaluate_javascript(
        probe.view, script.data(), -1, nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            // Takes ownership first, so the request is freed on the early return as well.
            const std::unique_ptr<Click> click(static_cast<Click*>(data));
            glib::Object<JSCValue> value(
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr));
            glib::Chars text(value ? jsc_value_to_string(value.get()) : nullptr);
            double x = 0, y = 0;
            // A missing button makes the script answer "none", which yields no number, so nothing
            // is clicked.
            if (!text || std::sscanf(text.get(), "%lf %lf", &x, &y) != 2) {
                emit("bench error no such Listen button");
                return;
            }
            if (!click->listening) emit("bench clicked mono_ns=" + std::to_string(now_ns(CLOCK_MONOTONIC)));
            click_at(click->probe->view, x, y);
            // Started after the click; the script polls every 50 ms and gives up after 30 s.
            if (click->listening) run_script(*click->probe, listening_script, 1);
        },
        new Click{&probe, listening});
}

void run_command(Probe& probe, const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    // Numbers left out of the line stay 0, so "listen" alone means the first button and "bridge
    // 50" runs without warm-up.
    int count = 0, warmup = 0;
    in >> verb >> count >> warmup;
    // The warm-up must be smaller than the count so that at least one gap is left to print:
    // "bridge 50 10" reports 40, while "bridge 10 10" is refused as unknown.
    if (verb == "bridge" && count > 0 && warmup >= 0 && warmup < count) {
        // Drops stamps left by a run that ended in an error, which never reached report_bridge.
        probe.stamps.clear();
        probe.stamps.reserve(static_cast<std::size_t>(count));
        probe.bridge_warmup = warmup;
        probe.bridge_start = now_ns(CLOCK_MONOTONIC);
        run_script(probe, bridge_script, count);
    } else if (verb == "burst" && count > 0) {
        probe.burst_start = now_ns(CLOCK_MONOTONIC);
        run_script(probe, burst_script, count);
    } else if (verb == "listen" && count >= 0) {
        click_button(probe, count, true);
    } else if (verb == "click" && count >= 0) {
        click_button(probe, count, false);
    } else if (verb == "not-listening") {
        run_script(probe, listening_script, 0);
    } else {
        emit("bench error unknown command: " + line);
    }
}

// Handles one line per call; returning G_SOURCE_REMOVE ends the watch, while the page's messages
// are still served.
gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer data) {
    if ((condition & G_IO_IN) != 0) {
        gchar* raw = nullptr;
        gsize length = 0;
        const GIOStatus status = g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr);
        if (status == G_IO_STATUS_NORMAL && raw != nullptr) {
            std::string line(raw, length);
            g_free(raw);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            if (!line.empty()) run_command(*static_cast<Probe*>(data), line);
            return G_SOURCE_CONTINUE;
        }
        g_free(raw);
        // No full line is available yet, so the watch stays for the rest of it.
        if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
    }
    return G_SOURCE_REMOVE;  // end of input: no more commands
}

}  // namespace

void install_probe(WebKitWebContext*, WebKitWebView* view) {
    auto* probe = new Probe();  // lives as long as the process
    probe->view = view;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    const char* allow[] = {"velto://localhost/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(ready_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Signal and handler are set up before the page loads, because ready_script looks up
    // messageHandlers.bench as soon as it starts.
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), probe);
    webkit_user_content_manager_register_script_message_handler(content, "bench");

    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, probe);
    // The watch holds its own reference to the channel, so this one can go.
    g_io_channel_unref(input);
    emit("bench view mono_ns=" + std::to_string(now_ns(CLOCK_MONOTONIC)));
}

}  // namespace velto::bench
