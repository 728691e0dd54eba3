// The tray item as a tray host sees it: a private session bus, an in-process
// StatusNotifierWatcher, and a real window under Xvfb with openbox managing it
// (tests/support: PrivateDesktop, StatusNotifierWatcher).
#include "shell/gtk/tray.h"

#include "glib/owned.h"
#include "support/main_loop.h"
#include "support/private_desktop.h"
#include "support/status_notifier_watcher.h"

#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace velto::gtk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velto::testing::poll_until;
using velto::testing::pump_until;
using velto::testing::StatusNotifierWatcher;

// Empty until main has started the desktop, so connections are opened from within tests and not
// from static initialisers.
std::string g_bus_address;  // the private session bus of this run

// What the tray asked of the window, in order. Under openbox a focus request
// also restores a minimised window, so whether "Show" asked to leave the
// minimised state can only be seen here (the link step wraps these calls).
std::vector<std::string> window_requests;

}  // namespace
}  // namespace velto::gtk

extern "C" {
// With the linker's --wrap, a call to the plain name lands in __wrap_ and __real_ reaches GTK's
// own function. The matching is by symbol name, which is why these are extern "C". Calls GTK makes
// inside its own library are not redirected, so a present that shows the window internally adds no
// extra entry.
void __real_gtk_window_deiconify(GtkWindow* window);
void __real_gtk_widget_show(GtkWidget* widget);
void __real_gtk_window_present_with_time(GtkWindow* window, guint32 timestamp);

void __wrap_gtk_window_deiconify(GtkWindow* window) {
    velto::gtk::window_requests.push_back("deiconify");
    __real_gtk_window_deiconify(window);
}
// SetUp shows the test window through this very function, so a test that compares the list has to
// clear it just before the action it examines.
void __wrap_gtk_widget_show(GtkWidget* widget) {
    velto::gtk::window_requests.push_back("show");
    __real_gtk_widget_show(widget);
}
void __wrap_gtk_window_present_with_time(GtkWindow* window, guint32 timestamp) {
    velto::gtk::window_requests.push_back("focus");
    __real_gtk_window_present_with_time(window, timestamp);
}
}

namespace velto::gtk {
namespace {

glib::Object<GDBusConnection> new_connection() { return velto::testing::connect_to_bus(g_bus_address); }

// A null value marks failure. A D-Bus error reads "org.freedesktop.DBus.Error.UnknownObject: ..."
// in `error`; one raised locally has no remote name and so starts with ": ".
struct Reply {
    glib::Variant value;
    std::string error;  // D-Bus error name and message when the call failed
    bool ok() const { return value != nullptr; }
    GVariant* get() const { return value.get(); }
};

// An asynchronous call answered while the main context runs: the item lives
// in this very thread, so a blocking call would never be answered.
Reply call(GDBusConnection* c, const char* dest, const char* path, const char* iface, const char* method,
           GVariant* params) {
    // The callback writes into this frame through a raw pointer, so the frame must outlast the
    // call. The call gives up after 5 s and the wait below after 10 s, which leaves the callback
    // time to run first.
    struct Pending {
        bool done = false;
        Reply reply;
    } pending;
    g_dbus_connection_call(
        c, dest, path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            glib::Error error;
            // On failure this stores null and fills `error`, so ok() turns false without a flag of
            // its own.
            p->reply.value.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, glib::out(error)));
            if (error) {
                const glib::Chars remote(g_dbus_error_get_remote_error(error.get()));
                p->reply.error = std::string(remote ? remote.get() : "") + ": " + error->message;
            }
            p->done = true;
        },
        &pending);
    // The call itself times out after 5 s, so this ends.
    pump_until([&] { return pending.done; }, 10000ms);
    EXPECT_TRUE(pending.done) << method << " got no answer";
    return std::move(pending.reply);
}

// Often used as the condition of pump_until, where it runs the default context again from within:
// those nested iterations also give the tray its turns. A failed query fails the test and counts
// as "no owner".
bool name_has_owner(GDBusConnection* c, const std::string& name) {
    Reply r = call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                   g_variant_new("(s)", name.c_str()));
    EXPECT_TRUE(r.ok()) << r.error;
    gboolean has = FALSE;
    if (r.ok()) g_variant_get(r.get(), "(b)", &has);
    return has;
}

glib::Object<GdkPixbuf> make_icon(int width, int height, bool alpha) {
    glib::Object<GdkPixbuf> p(gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height));
    // 3 channels without alpha, 4 with it. The stride is asked for because GdkPixbuf may pad rows,
    // so width times channels is not the distance between rows.
    const int channels = gdk_pixbuf_get_n_channels(p.get());
    const int stride = gdk_pixbuf_get_rowstride(p.get());
    guint8* px = gdk_pixbuf_get_pixels(p.get());
    // Every pixel and channel distinct enough that a swapped channel, a lost
    // row stride or a flipped axis shows.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            guint8* q = px + y * stride + x * channels;
            // Pixel (2, 1) gets 15, 7, 20 and, with alpha, 251. Larger icons wrap: blue at (31,
            // 31) is 93 + 341 + 3 = 437, stored as 181. That does no harm, because the expected
            // bytes are read back from the pixbuf and not computed again.
            q[0] = static_cast<guint8>(x * 7 + 1);
            q[1] = static_cast<guint8>(y * 5 + 2);
            q[2] = static_cast<guint8>(x * 3 + y * 11 + 3);
            if (alpha) q[3] = static_cast<guint8>(255 - x - 2 * y);
        }
    return p;
}

// GDK's view, which changes as the main loop handles events and can lag behind the window manager.
// A widget not yet realised has no GdkWindow and counts as not minimised.
bool iconified(GtkWindow* w) {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
    return g != nullptr && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}
// Visibility is a flag that the show request sets by itself, while activity follows the focus
// events the display sends back. Asking for all of them makes this a test of the result and not of
// the request.
bool shown_and_focused(GtkWindow* w) {
    return gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_widget_get_mapped(GTK_WIDGET(w)) && !iconified(w) &&
           gtk_window_is_active(w);
}

// A second X connection that reads what the window manager wrote, so tests
// see the window's state as the desktop does, independent of GDK's view.
class XView {
public:
    // A null name means DISPLAY, which PrivateDesktop has set before any fixture exists. Atoms
    // belong to the server, so the ones interned here equal those the window manager uses; False
    // creates an atom that does not exist yet.
    XView() : d_(XOpenDisplay(nullptr)) {
        wm_state_ = XInternAtom(d_, "WM_STATE", False);
        net_wm_state_ = XInternAtom(d_, "_NET_WM_STATE", False);
        above_ = XInternAtom(d_, "_NET_WM_STATE_ABOVE", False);
    }
    ~XView() { XCloseDisplay(d_); }

    bool iconic(Window w) {
        auto v = property(w, wm_state_);
        // The state is the first item of WM_STATE. The property is missing until the window
        // manager has set it, hence the check for empty.
        return !v.empty() && v[0] == 3;  // IconicState
    }
    bool above(Window w) {
        for (unsigned long a : property(w, net_wm_state_))
            if (a == above_) return true;
        return false;
    }
    // Waits, with a deadline, until a property change on `w` makes `done` true.
    template <class Pred>
    bool wait(Window w, Pred done, std::chrono::milliseconds limit = 5000ms) {
        // Events are selected before the first look at the condition: a change that falls between
        // that look and the poll then leaves an event behind and wakes it.
        XSelectInput(d_, w, PropertyChangeMask);
        const auto deadline = Clock::now() + limit;
        while (!done()) {
            // Time left is worked out anew each round, so a stream of unrelated property changes
            // cannot stretch the limit. The condition is asked before the deadline is checked, so
            // a change that comes in the last round still counts.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= 0ms) return false;
            pollfd p{ConnectionNumber(d_), POLLIN, 0};
            // Events that Xlib has already read sit in its own queue, where poll on the socket
            // cannot see them. XPending also flushes the requests still buffered; without it the
            // selection above might not reach the server before the sleep.
            if (XPending(d_) == 0) poll(&p, 1, static_cast<int>(left.count()));
            // The events serve as a wake-up and their content is dropped; the condition reads the
            // property itself. Emptying the queue keeps the next round from spinning on old
            // events.
            while (XPending(d_) > 0) {
                XEvent e;
                XNextEvent(d_, &e);
            }
        }
        return true;
    }

private:
    std::vector<unsigned long> property(Window w, Atom name) {
        Atom type;
        int format;
        unsigned long n = 0, after;
        unsigned char* data = nullptr;
        std::vector<unsigned long> out;
        // Xlib hands out format 32 data as an array of unsigned long, 8 bytes an item on 64-bit
        // Linux, so the cast must not be to a 32-bit type. A missing property succeeds with format
        // 0 and no items and gives an empty vector. At most 64 items are read.
        if (XGetWindowProperty(d_, w, name, 0, 64, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
                Success &&
            data != nullptr && format == 32)
            out.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + n);
        if (data != nullptr) XFree(data);
        return out;
    }
    Display* d_;
    Atom wm_state_, net_wm_state_, above_;
};

// Each test gets its own window, client connection and tray, while the bus and the display are
// shared by the whole run. Client and tray live in one thread, so everything between them moves
// only while some helper pumps the default main context. A test that needs a watcher creates it
// itself, before or after start_tray, since that order is often the subject.
class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        client_ = new_connection();
        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(window_, "velto");
        gtk_window_set_default_size(window_, 200, 150);
        gtk_widget_show(GTK_WIDGET(window_));
        gtk_window_present(window_);
        // The tests on minimising and restoring need a focused window to start from. When this
        // fails, googletest skips the test body but still calls TearDown, which therefore checks
        // what it releases.
        ASSERT_TRUE(pump_until([&] { return shown_and_focused(window_); })) << "test window never got focus";
        // Counting the lookups shows whether handlers ask for the window each time instead of
        // keeping a pointer. `window_gone_` hides the window from the tray while `window_` stays
        // valid for TearDown.
        host_.main_window = [this] {
            ++lookups_;
            return window_gone_ ? nullptr : window_;
        };
        host_.request_exit = [this](int code) { exits_.push_back(code); };
    }
    void TearDown() override {
        // The tray goes first, since its handlers reach the window through the host. A test may
        // have dropped it already, and resetting an empty pointer does nothing.
        tray_.reset();
        if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
        if (client_) g_dbus_connection_close_sync(client_.get(), nullptr, nullptr);
    }

    // The reference is good until `tray_` is reset or replaced. The caller's icon ends with this
    // call, so a test that reads the pixmap afterwards also shows that the tray keeps what it
    // needs.
    Tray& start_tray(glib::Object<GdkPixbuf> icon = make_icon(32, 32, true)) {
        auto result = setup_tray(host_, icon.get());
        if (!result) ADD_FAILURE() << "setup_tray: " << result.error();
        tray_ = std::move(result).value();
        // Setup returns before the item is on the bus, so this waits until another connection sees
        // the name. bus_name() is read anew on each round rather than stored beforehand.
        EXPECT_TRUE(pump_until([&] { return name_has_owner(client_.get(), tray_->bus_name()); }));
        return *tray_;
    }

    // Needs a running tray: the name comes from `tray_`, which is null before start_tray and after
    // a reset.
    Reply item_call(const char* method, GVariant* params) {
        return call(client_.get(), tray_->bus_name().c_str(), Tray::item_path, "org.kde.StatusNotifierItem", method,
                    params);
    }
    Reply menu_call(const char* method, GVariant* params) {
        return call(client_.get(), tray_->bus_name().c_str(), Tray::menu_path, "com.canonical.dbusmenu", method, params);
    }

    // The menu's children as (id, properties) in order, read through GetLayout.
    std::vector<std::pair<int, glib::Variant>> menu_children(Reply& layout) {
        std::vector<std::pair<int, glib::Variant>> out;
        // The reply is (u(ia{sv}av)): child 0 is the layout's revision and child 1 the root item,
        // whose own child 2 holds the entries.
        const glib::Variant root(g_variant_get_child_value(layout.get(), 1));  // (ia{sv}av)
        const glib::Variant children(g_variant_get_child_value(root.get(), 2));
        for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
            // Entries of an `av` are boxed, so each is unwrapped once before its id (child 0) and
            // properties (child 1) can be read.
            const glib::Variant boxed(g_variant_get_child_value(children.get(), i));
            const glib::Variant child(g_variant_get_variant(boxed.get()));
            gint32 id = 0;
            g_variant_get_child(child.get(), 0, "i", &id);
            out.emplace_back(id, glib::Variant(g_variant_get_child_value(child.get(), 1)));
        }
        return out;
    }

    int menu_id(const char* label) {
        // Parent 0 is the menu's root, depth -1 asks for all levels, and an empty name list asks
        // for all properties. The layout is fetched on each lookup, so no id from an earlier tray
        // is reused.
        Reply layout = menu_call("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        EXPECT_TRUE(layout.ok()) << layout.error;
        // Stays -1 when no label matches or the call failed, which click_menu tells apart from a
        // real id by its sign.
        int found = -1;
        if (!layout.ok()) return found;
        for (auto& [id, props] : menu_children(layout)) {
            const gchar* l = nullptr;
            if (g_variant_lookup(props.get(), "label", "&s", &l) && std::strcmp(l, label) == 0) found = id;
        }
        return found;
    }

    void click_menu(const char* label) {
        const int id = menu_id(label);
        ASSERT_GE(id, 0) << "no menu item " << label;
        // Arguments are the item id, the event name, a data value and a timestamp. The reply shows
        // that the event was taken; tests wait separately for its effect. The ASSERTs leave this
        // helper and not the calling test.
        Reply r = menu_call("Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
        ASSERT_TRUE(r.ok()) << r.error;
    }

    Window xid() { return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window_))); }
    bool wm_iconic() { return x_.iconic(xid()); }

    void minimise() {
        gtk_window_iconify(window_);
        // The state bit and the loss of focus can arrive in separate events, so both are awaited.
        // The check that follows asks the server over the second connection, where GDK's
        // bookkeeping plays no part.
        ASSERT_TRUE(pump_until([&] { return iconified(window_) && !gtk_window_is_active(window_); }))
            << "window manager did not minimise";
        ASSERT_TRUE(wm_iconic());
    }

    // Whatever this process asked the window manager before this call has
    // been done when it returns: the manager handles requests in order, and
    // this waits for the answer to a later one (a keep-above toggle).
    void window_manager_caught_up() {
        // Returns once the X server has processed what GDK sent so far, so those requests are
        // ahead of the toggle below.
        gdk_display_sync(gdk_display_get_default());
        // The value flips on each call so that there is a property change to wait for; asking for
        // a state the window already has might change nothing.
        keep_above_ = !keep_above_;
        gtk_window_set_keep_above(window_, keep_above_);
        // The wait below runs no GDK loop that would send the buffered request, so it is flushed
        // by hand. GDK's own view may still be behind afterwards, which is why callers then ask
        // wm_iconic().
        gdk_display_flush(gdk_display_get_default());
        ASSERT_TRUE(x_.wait(xid(), [&] { return x_.above(xid()) == keep_above_; }))
            << "window manager did not answer the keep-above toggle";
    }

    XView x_;
    glib::Object<GDBusConnection> client_;
    // GTK holds the reference to a toplevel; gtk_widget_destroy in TearDown makes it let go.
    GtkWindow* window_ = nullptr;
    bool window_gone_ = false;
    bool keep_above_ = false;
    int lookups_ = 0;
    std::vector<int> exits_;
    TrayHost host_;
    std::unique_ptr<Tray> tray_;
};

TEST_F(TrayTest, RegistersWithAWatcherThatIsAlreadyThere) {
    StatusNotifierWatcher watcher(g_bus_address);
    Tray& tray = start_tray();
    EXPECT_TRUE(std::regex_match(tray.bus_name(),
                                 std::regex("org\\.kde\\.StatusNotifierItem-" + std::to_string(getpid()) + "-[0-9]+")))
        << tray.bus_name();
    auto sender = watcher.wait_for(tray.bus_name());
    ASSERT_TRUE(sender.has_value()) << "no registration";
    // The registration comes from the connection that owns the item's name.
    Reply owner = call(client_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "GetNameOwner", g_variant_new("(s)", tray.bus_name().c_str()));
    ASSERT_TRUE(owner.ok()) << owner.error;
    const gchar* unique = nullptr;
    // "&s" borrows the string from the reply, so `owner` must live as long as `unique` is used.
    g_variant_get(owner.get(), "(&s)", &unique);
    EXPECT_EQ(*sender, unique);
    // One registration and no more: a watcher found at startup must not be told twice, say by the
    // lookup and by a name signal.
    EXPECT_EQ(watcher.registrations.size(), 1u);
}

TEST_F(TrayTest, RegistersWhenAWatcherAppearsLaterAndAgainWhenItComesBack) {
    Tray& tray = start_tray();  // no watcher: still a working item
    ASSERT_TRUE(item_call("Activate", g_variant_new("(ii)", 0, 0)).ok());
    {
        StatusNotifierWatcher first(g_bus_address);
        ASSERT_TRUE(first.wait_for(tray.bus_name()).has_value()) << "no registration with a late watcher";
    }
    // The old name has to be gone before a new watcher asks for it, so that what follows is a
    // change of owner the tray can notice.
    ASSERT_TRUE(pump_until([&] { return !name_has_owner(client_.get(), "org.kde.StatusNotifierWatcher"); }));
    StatusNotifierWatcher second(g_bus_address);
    EXPECT_TRUE(second.wait_for(tray.bus_name()).has_value()) << "no registration with a restarted watcher";
}

// Debian's status-notifier-watcher (the panel's side of the tray), run by
// process id on the test's bus. It owns its name a moment before it serves
// its object, and answers UnknownObject meanwhile.
class DebianWatcher {
public:
    DebianWatcher() {
        glib::Object<GSubprocessLauncher> launcher(g_subprocess_launcher_new(
            GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
        // The address is set on the launcher explicitly, so the child joins the test's bus
        // whatever environment it would inherit.
        g_subprocess_launcher_setenv(launcher.get(), "DBUS_SESSION_BUS_ADDRESS", g_bus_address.c_str(), TRUE);
        glib::Error error;
        process_.reset(g_subprocess_launcher_spawn(launcher.get(), glib::out(error), "status-notifier-watcher", nullptr));
        EXPECT_TRUE(process_) << "status-notifier-watcher: " << (error ? error->message : "");
    }
    ~DebianWatcher() {
        if (!process_) return;
        g_subprocess_send_signal(process_.get(), SIGTERM);
        // Waiting for the exit reaps the child and keeps two watchers from overlapping. The bus
        // may notice the closed connection a little later, so a test that needs the name free
        // waits for that too.
        g_subprocess_wait(process_.get(), nullptr, nullptr);
    }
    DebianWatcher(const DebianWatcher&) = delete;
    DebianWatcher& operator=(const DebianWatcher&) = delete;

    // Whether the watcher lists `service` among its registered items.
    static bool lists(GDBusConnection* c, const std::string& service) {
        Reply r = call(c, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                       "Get", g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"));
        // An error means "not listed": while the watcher starts, its name may have no owner or its
        // object may not be served yet, and callers ask again.
        if (!r.ok()) return false;
        // Get answers (v): child 0 is the box and the value inside it the string array. The
        // strings are borrowed from `list`, so they are compared while it lives.
        const glib::Variant items(g_variant_get_child_value(r.get(), 0));
        const glib::Variant list(g_variant_get_variant(items.get()));
        for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
            const gchar* item = nullptr;
            g_variant_get_child(list.get(), i, "&s", &item);
            if (service == item) return true;
        }
        return false;
    }

private:
    glib::Object<GSubprocess> process_;
};

TEST_F(TrayTest, RegistersWithDebiansWatcherStartedBeforeWithOrAfterTheItem) {
    enum class Start { before, with, after };
    for (const auto& [start, label] : {std::pair{Start::before, "before"}, std::pair{Start::with, "with"},
                                       std::pair{Start::after, "after"}}) {
        // Its start races with the item's: a few runs of each order.
        for (int run = 0; run < 5; ++run) {
            SCOPED_TRACE(std::string("watcher started ") + label + " the item, run " + std::to_string(run));
            // An optional lets one loop body create the watcher at three different points and end
            // it before the next run.
            std::optional<DebianWatcher> watcher;
            if (start == Start::before) {
                watcher.emplace();
                // "Before" means that the name is owned; the object may still be missing. Another
                // process takes the name and nothing in this loop announces it, so it is polled
                // for.
                ASSERT_TRUE(poll_until([&] { return name_has_owner(client_.get(), "org.kde.StatusNotifierWatcher"); }, 10s));
            }
            if (start == Start::with) watcher.emplace();
            Tray& tray = start_tray();
            if (start == Start::after) watcher.emplace();
            EXPECT_TRUE(poll_until([&] { return DebianWatcher::lists(client_.get(), tray.bus_name()); }, 20s));
            tray_.reset();
            watcher.reset();
            // A name still owned here would belong to the last run's watcher, and the next run
            // would start from a state other than the one it names.
            ASSERT_TRUE(poll_until([&] { return !name_has_owner(client_.get(), "org.kde.StatusNotifierWatcher"); }, 10s));
        }
    }
}

TEST_F(TrayTest, RegistersAgainWithDebiansWatcherWhenItRestarts) {
    Tray& tray = start_tray();
    for (int life = 0; life < 3; ++life) {
        SCOPED_TRACE("watcher life " + std::to_string(life));
        // Each life ends with the loop body, where the destructor waits for the process to exit,
        // while the tray stays. The item must therefore notice each new owner without being set up
        // again.
        DebianWatcher watcher;
        EXPECT_TRUE(poll_until([&] { return DebianWatcher::lists(client_.get(), tray.bus_name()); }, 20s));
    }
}

TEST_F(TrayTest, TriesAgainWhileTheWatcherRefusesOrGoesAndThenLeavesItBe) {
    using Refusal = StatusNotifierWatcher::Refusal;
    struct Case {
        const char* what;
        int refusals;
        Refusal refusal;
    };
    for (const Case& c : {Case{"not ready three times", 3, Refusal::unknown_object},
                          Case{"silent once", 1, Refusal::silence}}) {
        SCOPED_TRACE(c.what);
        StatusNotifierWatcher watcher(g_bus_address, c.refusals, c.refusal);
        Tray& tray = start_tray();
        // The silent case needs the long limit: nothing answers the first call, so the item has to
        // give up on it before it can try again.
        ASSERT_TRUE(pump_until([&] { return !watcher.registrations.empty(); }, 20s)) << "never registered";
        EXPECT_EQ(watcher.registrations.at(0).first, tray.bus_name());
        // Refused calls plus the one accepted: 3 + 1 = 4 for the watcher that is not ready, 1 + 1
        // = 2 for the silent one.
        EXPECT_EQ(watcher.attempts, std::size_t(c.refusals) + 1);
        tray_.reset();
    }

    // A watcher that goes while the item's call waits for its answer, and
    // a new one in its place: that one gets the item.
    {
        std::optional<StatusNotifierWatcher> silent(std::in_place, g_bus_address, -1, Refusal::silence);
        Tray& tray = start_tray();
        // One attempt seen and none answered: the item is now in the middle of its call.
        // Destroying the watcher at this point closes the connection the answer would have come
        // from.
        ASSERT_TRUE(pump_until([&] { return silent->attempts == 1; }));
        silent.reset();
        StatusNotifierWatcher next(g_bus_address);
        ASSERT_TRUE(next.wait_for(tray.bus_name()).has_value()) << "no registration with the watcher that came next";
        tray_.reset();
    }

    // A watcher that never takes it: a bounded number of tries, spread out.
    StatusNotifierWatcher watcher(g_bus_address, -1);
    const auto started = Clock::now();
    start_tray();
    // A condition that stays false turns the wait into a plain run of the main loop for the full
    // time.
    pump_until([] { return false; }, 1s);
    EXPECT_LE(watcher.attempts, 6u) << "tries in the first second";
    // Waits out the rest of 20 s counted from before the tray started. If startup took 0.1 s and
    // the first wait 1 s, 18.9 s remain.
    pump_until([] { return false; }, std::chrono::duration_cast<std::chrono::milliseconds>(20s - (Clock::now() - started)));
    const std::size_t tried = watcher.attempts;
    // The lower bound catches an item that gives up early, the upper one an item that keeps
    // hammering. The 4 s after it must add nothing, which shows that the tries have ended and not
    // just become rare.
    EXPECT_GE(tried, 5u);
    EXPECT_LE(tried, 12u);
    pump_until([] { return false; }, 4s);
    EXPECT_EQ(watcher.attempts, tried) << "still trying after the last try";
}

TEST_F(TrayTest, ItemPropertiesShowOnlyTheIcon) {
    Tray& tray = start_tray();
    Reply all = call(client_.get(), tray.bus_name().c_str(), Tray::item_path, "org.freedesktop.DBus.Properties", "GetAll",
                     g_variant_new("(s)", "org.kde.StatusNotifierItem"));
    ASSERT_TRUE(all.ok()) << all.error;
    const glib::Variant owned_props(g_variant_get_child_value(all.get(), 0));
    GVariant* props = owned_props.get();
    auto str = [&](const char* key) {
        const gchar* v = nullptr;
        // "<missing>" separates an absent key, or one of another type, from a property that is
        // there and empty; several checks below expect the latter.
        return g_variant_lookup(props, key, "&s", &v) ? std::string(v) : std::string("<missing>");
    };
    EXPECT_EQ(str("Category"), "ApplicationStatus");
    EXPECT_EQ(str("Id"), "velto");
    EXPECT_EQ(str("Title"), "");
    EXPECT_EQ(str("Status"), "Active");
    EXPECT_EQ(str("IconName"), "");  // the pixmap is the only image
    // Starts as TRUE, the opposite of what is expected, so a value that was not written cannot
    // pass.
    gboolean is_menu = TRUE;
    ASSERT_TRUE(g_variant_lookup(props, "ItemIsMenu", "b", &is_menu));
    EXPECT_FALSE(is_menu);
    const gchar* menu = nullptr;
    ASSERT_TRUE(g_variant_lookup(props, "Menu", "&o", &menu));
    EXPECT_STREQ(menu, Tray::menu_path);

    // No tooltip: every part of it is empty.
    const glib::Variant tip(g_variant_lookup_value(props, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)")));
    ASSERT_TRUE(tip);
    const gchar *tip_icon, *tip_title, *tip_text;
    GVariant* pixmaps = nullptr;  // varargs take no owner's out()
    // "&s" borrows from `tip`, while "@" hands over a new reference to the array, which
    // `tip_pixmaps` then owns and releases.
    g_variant_get(tip.get(), "(&s@a(iiay)&s&s)", &tip_icon, &pixmaps, &tip_title, &tip_text);
    const glib::Variant tip_pixmaps(pixmaps);
    EXPECT_STREQ(tip_icon, "");
    EXPECT_EQ(g_variant_n_children(tip_pixmaps.get()), 0u);
    EXPECT_STREQ(tip_title, "");
    EXPECT_STREQ(tip_text, "");
}

TEST_F(TrayTest, IconPixmapIsTheIconAsBigEndianArgb) {
    struct Case {
        int width, height;
        bool alpha;
    };
    // 5 x 3 RGB has a padded row stride (15 bytes of pixels, 16 per row).
    for (Case c : {Case{32, 32, true}, Case{32, 32, false}, Case{5, 3, false}}) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << (c.alpha ? " RGBA" : " RGB"));
        glib::Object<GdkPixbuf> icon = make_icon(c.width, c.height, c.alpha);
        std::vector<guint8> want;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const guint8* p = gdk_pixbuf_read_pixels(icon.get()) + y * gdk_pixbuf_get_rowstride(icon.get()) +
                                  x * gdk_pixbuf_get_n_channels(icon.get());
                // Expected order is A, R, G, B per pixel with no row padding, and 255 where the
                // icon has no alpha. In the 5 x 3 icon, pixel (2, 1) lies at 1 * 16 + 2 * 3 = 22
                // and gives 255, 15, 7, 20; the whole icon gives 60 bytes.
                want.insert(want.end(), {c.alpha ? p[3] : guint8{255}, p[0], p[1], p[2]});
            }
        Tray& tray = start_tray(std::move(icon));
        Reply r = call(client_.get(), tray.bus_name().c_str(), Tray::item_path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
        ASSERT_TRUE(r.ok()) << r.error;
        const glib::Variant boxed(g_variant_get_child_value(r.get(), 0));
        const glib::Variant pixmaps(g_variant_get_variant(boxed.get()));
        ASSERT_TRUE(g_variant_is_of_type(pixmaps.get(), G_VARIANT_TYPE("a(iiay)")));
        // Exactly one pixmap, at the icon's own size: no scaled copies are offered.
        ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
        gint32 w = 0, h = 0;
        GVariant* raw_bytes = nullptr;  // varargs take no owner's out()
        g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &w, &h, &raw_bytes);
        const glib::Variant bytes(raw_bytes);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        gsize n = 0;
        auto* data = static_cast<const guint8*>(g_variant_get_fixed_array(bytes.get(), &n, 1));
        // Comparing whole vectors checks the length too, so row padding that slipped into the data
        // would show even with right pixels.
        EXPECT_EQ(std::vector<guint8>(data, data + n), want);
        tray_.reset();
    }
}

TEST_F(TrayTest, RefusesAMissingIcon) {
    auto result = setup_tray(host_, nullptr);
    ASSERT_FALSE(result);
    // The message has to name the cause, so that a startup failure can be understood from its
    // text.
    EXPECT_NE(result.error().find("icon"), std::string::npos) << result.error();
}

TEST_F(TrayTest, MenuIsShowThenQuitAndNothingElse) {
    start_tray();
    Reply layout = menu_call("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    ASSERT_TRUE(layout.ok()) << layout.error;
    std::vector<std::string> labels;
    for (auto& [id, props] : menu_children(layout)) {
        const gchar* label = nullptr;
        labels.push_back(g_variant_lookup(props.get(), "label", "&s", &label) ? label : "<no label>");
        gboolean enabled = TRUE;
        // In dbusmenu a missing "enabled" means enabled, so the value is checked just where it is
        // present.
        if (g_variant_lookup(props.get(), "enabled", "b", &enabled)) {
            EXPECT_TRUE(enabled) << labels.back();
        }
        for (const char* absent : {"type", "icon-name", "icon-data", "shortcut", "toggle-type", "children-display"}) {
            // A null type accepts a value of whatever type, so the key counts as present however
            // it was encoded. Without "type" an entry is a standard item and no separator; without
            // "children-display" it has no submenu.
            const glib::Variant v(g_variant_lookup_value(props.get(), absent, nullptr));
            EXPECT_FALSE(v) << labels.back() << " has " << absent;
        }
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Show", "Quit"}));
}

TEST_F(TrayTest, QuitRequestsExitZeroAndLeavesTheWindowAlone) {
    start_tray();
    click_menu("Quit");
    ASSERT_TRUE(pump_until([&] { return !exits_.empty(); })) << "Quit did not request an exit";
    EXPECT_EQ(exits_, std::vector<int>{0});
    EXPECT_TRUE(shown_and_focused(window_));
}

using Requests = std::vector<std::string>;

TEST_F(TrayTest, QuitMayEndTheTrayFromInsideTheHandler) {
    // A shell that tears the tray down as soon as exit is requested.
    host_.request_exit = [this](int code) {
        // The exit is recorded before the reset, so nothing that runs after it depends on the tray
        // this call came from.
        exits_.push_back(code);
        tray_.reset();
    };
    // Copied, since the tray that holds the name is gone by the time it is looked up below.
    // click_menu still expects an answer to its call, although the handler ends the tray.
    const std::string name = start_tray().bus_name();
    click_menu("Quit");
    ASSERT_TRUE(pump_until([&] { return !exits_.empty(); }));
    EXPECT_EQ(exits_, std::vector<int>{0});
    EXPECT_TRUE(pump_until([&] { return !name_has_owner(client_.get(), name); }));
}

TEST_F(TrayTest, ActivateRestoresShowsAndFocusesAMinimisedWindow) {
    start_tray();
    minimise();
    window_requests.clear();
    Reply r = item_call("Activate", g_variant_new("(ii)", 10, 10));
    ASSERT_TRUE(r.ok()) << r.error;
    // Compared right after the reply with no further wait: the handler must have made its
    // requests, in this order, by the time the caller has its answer.
    EXPECT_EQ(window_requests, (Requests{"deiconify", "show", "focus"}));
    EXPECT_TRUE(pump_until([&] { return shown_and_focused(window_); })) << "window not restored and focused";
    EXPECT_FALSE(wm_iconic());
    EXPECT_TRUE(exits_.empty());
}

TEST_F(TrayTest, ShowOnAMinimisedWindowAsksOnlyToShowAndFocus) {
    start_tray();
    minimise();
    window_requests.clear();
    click_menu("Show");
    // Waiting for two entries is enough to expose an unwanted first one: a deiconify would make
    // the list start with it, and the comparison below would fail.
    ASSERT_TRUE(pump_until([&] { return window_requests.size() >= 2; })) << "Show asked nothing of the window";
    EXPECT_EQ(window_requests, (Requests{"show", "focus"}));
    // openbox answers the focus request by restoring the window itself.
    EXPECT_TRUE(pump_until([&] { return shown_and_focused(window_); })) << "window not focused";
    EXPECT_TRUE(exits_.empty());
}

TEST_F(TrayTest, ActivateAndShowBringBackAHiddenWindow) {
    start_tray();
    for (const char* how : {"Activate", "Show"}) {
        SCOPED_TRACE(how);
        // Hiding unmaps the window, unlike minimising, which leaves it to the window manager. The
        // first round ends with the window back in focus, so the second starts from the same
        // state.
        gtk_widget_hide(GTK_WIDGET(window_));
        ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(GTK_WIDGET(window_)); }));
        if (std::strcmp(how, "Activate") == 0)
            ASSERT_TRUE(item_call("Activate", g_variant_new("(ii)", 0, 0)).ok());
        else
            click_menu("Show");
        EXPECT_TRUE(pump_until([&] { return shown_and_focused(window_); })) << "window not shown and focused";
    }
    EXPECT_TRUE(exits_.empty());
}

TEST_F(TrayTest, OtherClicksLeaveAMinimisedWindowAlone) {
    start_tray();
    minimise();
    window_requests.clear();
    for (const char* method : {"SecondaryActivate", "ContextMenu"}) {
        Reply r = item_call(method, g_variant_new("(ii)", 10, 10));
        EXPECT_TRUE(r.ok()) << method << ": " << r.error;
    }
    Reply scroll = item_call("Scroll", g_variant_new("(is)", 120, "vertical"));
    EXPECT_TRUE(scroll.ok()) << scroll.error;
    // The handler itself, with every event that is not a left click.
    const TrayIconEvent others[] = {
        {TrayIconEventKind::click, MouseButton::right},        {TrayIconEventKind::click, MouseButton::middle},
        {TrayIconEventKind::double_click, MouseButton::left},  {TrayIconEventKind::double_click, MouseButton::right},
        {TrayIconEventKind::enter, MouseButton::left},         {TrayIconEventKind::move, MouseButton::left},
        {TrayIconEventKind::leave, MouseButton::left},
    };
    // These go straight to the handler, so each kind and button is covered without a tray host
    // that would send them.
    for (const auto& e : others) on_tray_icon_event(host_, e);
    on_tray_menu_event(host_, "no-such-item");
    on_tray_menu_event(host_, "");
    // That nothing happened cannot be waited for. Without this step the check below could pass
    // just because the manager had not yet got round to a restore. The toggle itself uses none of
    // the recorded calls, so the request list stays empty.
    window_manager_caught_up();
    EXPECT_TRUE(wm_iconic()) << "a non-left click restored the window";
    EXPECT_EQ(window_requests, Requests{});
    EXPECT_TRUE(exits_.empty());
}

TEST_F(TrayTest, HandlersDoNothingOnceTheWindowIsGone) {
    start_tray();
    window_gone_ = true;
    ASSERT_TRUE(item_call("Activate", g_variant_new("(ii)", 0, 0)).ok());
    click_menu("Show");
    // The item still answers, and each handler looked the window up afresh.
    ASSERT_TRUE(pump_until([&] { return lookups_ >= 2; }));
    // Exactly one lookup for each of the two actions. It counts from the start of the test, so
    // setting up the tray must not look the window up either.
    EXPECT_EQ(lookups_, 2);
    EXPECT_TRUE(exits_.empty());
    // Quit still works without a window.
    click_menu("Quit");
    ASSERT_TRUE(pump_until([&] { return !exits_.empty(); }));
    EXPECT_EQ(exits_, std::vector<int>{0});

    // A host without a window lookup at all is the same as no window.
    TrayHost bare;
    // Neither callback is set here, so "quit" has nothing to call as well. No expectation follows
    // because returning normally is the whole check.
    on_tray_icon_event(bare, {TrayIconEventKind::click, MouseButton::left});
    on_tray_menu_event(bare, "show");
    on_tray_menu_event(bare, "quit");
}

// setup_tray returns before the item is on the bus; a tray destroyed in
// between never gets there, and the next one, set up while the first one's
// lookup may still be under way, works.
TEST_F(TrayTest, ATrayGoneBeforeItReachedTheBusLeavesNothingThere) {
    StatusNotifierWatcher watcher(g_bus_address);
    {
        // The temporary icon is released at the end of this statement, while the tray is still
        // looking for the bus. The main loop does not run before the block ends, so the lookup
        // cannot have finished when the tray is destroyed.
        auto early = setup_tray(host_, make_icon(32, 32, true).get());
        ASSERT_TRUE(early) << early.error();
        EXPECT_TRUE(early.value()->looking_for_bus());
    }
    Tray& tray = start_tray();
    ASSERT_TRUE(watcher.wait_for(tray.bus_name()).has_value());
    Reply names = call(client_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "ListNames", nullptr);
    ASSERT_TRUE(names.ok()) << names.error;
    // The process id in the prefix limits the search to items of this process.
    const std::string mine = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-";
    std::vector<std::string> items;
    const glib::Variant list(g_variant_get_child_value(names.get(), 0));
    for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
        const glib::Variant entry(g_variant_get_child_value(list.get(), i));
        const std::string name = g_variant_get_string(entry.get(), nullptr);
        if (name.rfind(mine, 0) == 0) items.push_back(name);
    }
    // start_tray has run the main loop since, which gave the first tray's lookup the chance to
    // finish. A name it still took would appear here as a second entry, and a registration of it
    // in the count below.
    EXPECT_EQ(items, std::vector<std::string>{tray.bus_name()});
    EXPECT_EQ(watcher.registrations.size(), 1u);
}

TEST_F(TrayTest, DestroyingTheTrayRemovesItFromTheBus) {
    StatusNotifierWatcher watcher(g_bus_address);
    Tray& tray = start_tray();
    const std::string name = tray.bus_name();
    ASSERT_TRUE(watcher.wait_for(name).has_value());
    // The same call must work now, so that its failure after the reset says something about the
    // tray and not about the arguments.
    ASSERT_TRUE(menu_call("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0))).ok());
    tray_.reset();
    EXPECT_TRUE(pump_until([&] { return !name_has_owner(client_.get(), name); })) << name << " still owned";

    // Nothing is exported any more on the connection that had the name.
    const std::string unique = watcher.registrations.at(0).second;
    Reply item = call(client_.get(), unique.c_str(), Tray::item_path, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id"));
    EXPECT_FALSE(item.ok());
    Reply menu = call(client_.get(), unique.c_str(), Tray::menu_path, "com.canonical.dbusmenu", "GetLayout",
                      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    EXPECT_FALSE(menu.ok());

    // A second tray in the same process gets its own name and works.
    Tray& again = start_tray();
    // The names share the process id, so they have to differ in the number at the end.
    EXPECT_NE(again.bus_name(), name);
    EXPECT_GE(menu_id("Quit"), 0);
}

}  // namespace
}  // namespace velto::gtk

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Started before gtk_init, which reads DISPLAY, and before the first use of the session bus.
    // As a local of main it outlives the tests: the bus and the display go down after
    // RUN_ALL_TESTS has returned.
    const velto::testing::PrivateDesktop desktop;
    velto::gtk::g_bus_address = desktop.bus_address();
    gtk_init(nullptr, nullptr);
    return RUN_ALL_TESTS();
}
