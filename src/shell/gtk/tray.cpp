#include "shell/gtk/tray.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include "app/startup.h"
#include "glib/owned.h"

namespace velto::gtk {
namespace {

// Serves twice in the registration call, as the bus name to call and as the interface of the
// method.
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
// The key under which setup_tray attaches an item's id to its menu entry and menu_activated reads
// it back.
constexpr const char* item_id_key = "velto-tray-item-id";

// Only what hosts read; nothing of it changes while the app runs, so the
// New* signals are declared but never emitted.
constexpr const char* item_xml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The XML is parsed once, on first use. The node is kept for the rest of the process because the
// returned interface belongs to it.
GDBusInterfaceInfo* item_interface_info() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_xml, nullptr);
    return node->interfaces[0];
}

// ARGB32 in network byte order, one entry of a(iiay). Straight (not
// premultiplied) alpha, as hosts expect; RGB pixbufs become opaque.
Result<glib::Variant, std::string> icon_pixmap(GdkPixbuf* icon) {
    if (icon == nullptr) return std::string("tray icon: no image");
    const int width = gdk_pixbuf_get_width(icon);
    const int height = gdk_pixbuf_get_height(icon);
    const int channels = gdk_pixbuf_get_n_channels(icon);
    const bool alpha = gdk_pixbuf_get_has_alpha(icon);
    // The copy loop reads p[0] to p[2], and p[3] when there is alpha, one byte each; any other
    // layout would be misread or read past the pixel.
    if (gdk_pixbuf_get_colorspace(icon) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(icon) != 8 ||
        channels != (alpha ? 4 : 3) || width <= 0 || height <= 0)
        return std::string("tray icon: unsupported image format (want 8-bit RGB or RGBA)");

    const int stride = gdk_pixbuf_get_rowstride(icon);
    const guint8* pixels = gdk_pixbuf_read_pixels(icon);
    // Four bytes per pixel even for RGB input: a 32 x 32 icon takes 4096. The cast comes first so
    // that the product is computed in size_t, not int.
    std::vector<guint8> argb(static_cast<size_t>(width) * height * 4);
    size_t out = 0;
    for (int y = 0; y < height; ++y) {
        // Rows may be padded, so each one starts at a multiple of the stride rather than where the
        // last pixel ended. An RGB row 3 pixels wide holds 9 bytes, for instance, but may have a
        // stride of 12.
        const guint8* p = pixels + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x, p += channels) {
            // Alpha moves from last to first: RGBA 10, 20, 30, 128 is written as 128, 10, 20, 30.
            // The same pixel without alpha becomes 255, 10, 20, 30.
            argb[out++] = alpha ? p[3] : 0xff;
            argb[out++] = p[0];
            argb[out++] = p[1];
            argb[out++] = p[2];
        }
    }
    // The bytes are copied into the variant, so argb may go when this returns. The new variants
    // are floating: each container takes over the one put into it, and the outermost is left for
    // the sink.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    GVariant* entry = g_variant_new("(ii@ay)", width, height, bytes);
    return glib::sink(g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &entry, 1));
}

// Does nothing when the host has no window function or the window is already gone; the shell's
// pointer turns null in that case.
void bring_window_forward(const TrayHost& host, bool deiconify) {
    GtkWindow* window = host.main_window ? host.main_window() : nullptr;
    if (window == nullptr) return;
    // GTK reports no failure for these; each is asked regardless of the others.
    if (deiconify) gtk_window_deiconify(window);
    gtk_widget_show(GTK_WIDGET(window));
    // Without a current GTK event, as for a click that arrives over D-Bus, the time is
    // GDK_CURRENT_TIME.
    gtk_window_present_with_time(window, gtk_get_current_event_time());
}

}  // namespace

struct Tray::Impl {
    // The session bus lookup under way; told when the tray goes before it ends.
    struct Lookup {
        Impl* impl;
    };

    TrayHost host;
    Lookup* lookup = nullptr;
    std::string name;
    glib::Object<GDBusConnection> bus;
    glib::Variant pixmap;
    glib::Object<GCancellable> cancellable{g_cancellable_new()};
    guint object_id = 0;
    guint watch_id = 0;
    bool name_requested = false;
    bool name_owned = false;
    bool watcher_present = false;
    // Registration with the present watcher: its refusals so far, the try
    // waiting to be made, and which watcher that is (see register_with_watcher).
    int register_failures = 0;
    guint retry_id = 0;
    unsigned watcher_generation = 0;
    static constexpr int max_register_retries = 10;
    static constexpr guint first_retry_ms = 50;  // doubling up to 3.2 s: about 16 s of tries in all
    static constexpr int register_timeout_ms = 5000;
    // The server goes before the root it shows, and the bus after both.
    glib::Object<DbusmenuMenuitem> menu_root;
    glib::Object<DbusmenuServer> menu_server;

    ~Impl() {
        if (lookup != nullptr) lookup->impl = nullptr;
        if (retry_id != 0) g_source_remove(retry_id);
        if (watch_id != 0) g_bus_unwatch_name(watch_id);
        if (name_requested) release_name();
        if (object_id != 0) g_dbus_connection_unregister_object(bus.get(), object_id);
        g_cancellable_cancel(cancellable.get());
        if (menu_root) {
            for (GList* l = dbusmenu_menuitem_get_children(menu_root.get()); l != nullptr; l = l->next)
                g_signal_handlers_disconnect_by_data(l->data, this);
        }
        // Its pending bus lookup may keep the server alive past this.
        if (menu_server) g_signal_handlers_disconnect_by_data(menu_server.get(), this);
        menu_server.reset();  // unexports the menu
    }

    // No session bus is an ordinary desktop situation (no tray host either):
    // the app runs on with an inert tray.
    static void bus_found(GObject*, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(data));
        glib::Object<GDBusConnection> connection(g_bus_get_finish(result, nullptr));
        Impl* impl = lookup->impl;
        if (impl == nullptr) return;  // the tray is gone
        impl->lookup = nullptr;
        if (connection) impl->go_on_bus(std::move(connection));
    }

    void go_on_bus(glib::Object<GDBusConnection> connection) {
        bus = std::move(connection);
        static const GDBusInterfaceVTable vtable{&Tray::Impl::method_call, &Tray::Impl::get_property, nullptr, {}};
        glib::Error error;
        object_id = g_dbus_connection_register_object(bus.get(), Tray::item_path, item_interface_info(), &vtable,
                                                      this, nullptr, glib::out(error));
        if (object_id == 0) {
            fatal(std::string("Failed to setup app: tray icon: cannot export ") + Tray::item_path + ": " +
                  error->message);
        }

        // Several trays may live in one process (tests do that), hence <n>.
        static std::atomic<unsigned> instance{0};
        name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++instance);

        // The server exports the menu only after its own asynchronous bus
        // lookup; the name is owned once that happened (see
        // menu_layout_updated).
        menu_server.reset(dbusmenu_server_new(Tray::menu_path));
        g_signal_connect(menu_server.get(), DBUSMENU_SERVER_SIGNAL_LAYOUT_UPDATED,
                         G_CALLBACK(&Tray::Impl::menu_layout_updated), this);
        dbusmenu_server_set_root(menu_server.get(), menu_root.get());

        watch_id = g_bus_watch_name_on_connection(bus.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  &Tray::Impl::watcher_appeared, &Tray::Impl::watcher_vanished, this,
                                                  nullptr);
    }

    // The watcher needs our name to be owned when it looks the item up.
    // A watcher may own its name before it serves its object (Debian's
    // answers UnknownObject meanwhile), be busy or not answer: each refusal
    // is followed by another try, later each time, up to a bound. A watcher
    // that comes again (or another one taking the name) starts afresh.
    void register_with_watcher() {
        if (!name_owned || !watcher_present || retry_id != 0) return;
        g_dbus_connection_call(bus.get(), watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                               register_timeout_ms, cancellable.get(), &Impl::registered,
                               new Attempt{this, watcher_generation});
    }

    struct Attempt {
        Impl* impl;
        unsigned generation;  // of the watcher it went to
    };

    static void registered(GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Attempt> attempt(static_cast<Attempt*>(data));
        glib::Error error;
        const glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, glib::out(error)));
        // Cancelled: the tray is gone, and `impl` with it.
        if (!error || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        Impl* impl = attempt->impl;
        if (attempt->generation != impl->watcher_generation || !impl->watcher_present) return;
        if (impl->register_failures >= max_register_retries) return;  // this watcher will not have it
        const guint delay = first_retry_ms << std::min(impl->register_failures, 6);
        ++impl->register_failures;
        impl->retry_id = g_timeout_add(delay, &Impl::retry_registration, impl);
    }

    static gboolean retry_registration(gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        impl->retry_id = 0;
        impl->register_with_watcher();
        return G_SOURCE_REMOVE;
    }

    void forget_watcher() {
        ++watcher_generation;
        register_failures = 0;
        if (retry_id != 0) g_source_remove(std::exchange(retry_id, 0));
    }

    // The name is asked for and given back with plain bus calls whose
    // answers nobody waits for: GDBus's name owning gives it back with a
    // blocking call, which a session bus that does not answer holds for 25 s
    // at the exit. The name holds the process id, so nobody else asks for it.
    void request_name() {
        name_requested = true;
        g_dbus_connection_call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "RequestName", g_variant_new("(su)", name.c_str(), 0u), G_VARIANT_TYPE("(u)"),
                               G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(), &Impl::name_answered, this);
    }
    static void name_answered(GObject* source, GAsyncResult* result, gpointer self) {
        const glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        if (!reply) return;  // refused, or the tray is gone (cancelled)
        guint32 answer = 0;
        g_variant_get(reply.get(), "(u)", &answer);
        constexpr guint32 primary_owner = 1;
        if (answer != primary_owner) return;
        auto* impl = static_cast<Impl*>(self);
        impl->name_owned = true;
        impl->register_with_watcher();
    }
    // No callback: the call goes out marked as wanting no reply.
    void release_name() {
        g_dbus_connection_call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "ReleaseName", g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                               nullptr, nullptr, nullptr);
    }
    // GDBus reports a change of owner as the old one vanishing and the new one appearing.
    static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        impl->forget_watcher();
        impl->watcher_present = true;
        impl->register_with_watcher();
    }
    static void watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        impl->forget_watcher();
        impl->watcher_present = false;
    }

    // True once the dbusmenu server has exported its object: GDBus refuses a
    // second registration of the same interface on the same path.
    bool menu_exported() {
        // An interface without members is enough, as only the path and the interface name have to
        // collide.
        static GDBusNodeInfo* probe =
            g_dbus_node_info_new_for_xml("<node><interface name='com.canonical.dbusmenu'/></node>", nullptr);
        glib::Error error;
        const guint id = g_dbus_connection_register_object(bus.get(), Tray::menu_path, probe->interfaces[0], nullptr,
                                                           nullptr, nullptr, glib::out(error));
        // The path was still free, so the trial registration is taken back at once; left in place,
        // it would block the server's own export.
        if (id != 0) {
            g_dbus_connection_unregister_object(bus.get(), id);
            return false;
        }
        return true;
    }

    // The server announces a layout once it is on the bus. Owning the name
    // only then means a host that finds the item can always read its menu.
    static void menu_layout_updated(DbusmenuServer* server, guint, gint, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        if (impl->name_requested || !impl->menu_exported()) return;
        g_signal_handlers_disconnect_by_func(server, reinterpret_cast<gpointer>(&Impl::menu_layout_updated), self);
        impl->request_name();
    }

    static void menu_activated(DbusmenuMenuitem* item, guint, gpointer self) {
        // The id is a borrowed C string. An entry without one is passed on as an empty id.
        const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), item_id_key));
        on_tray_menu_event(static_cast<Impl*>(self)->host, id != nullptr ? id : "");
    }

    // The three click methods become left, middle and right clicks, and their coordinates are
    // ignored. Each call, Scroll included, ends with an empty reply; without it the caller would
    // wait until its timeout.
    static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
        const TrayHost& host = static_cast<Impl*>(self)->host;
        const std::string_view m(method);
        if (m == "Activate")
            on_tray_icon_event(host, {TrayIconEventKind::click, MouseButton::left});
        else if (m == "SecondaryActivate")
            on_tray_icon_event(host, {TrayIconEventKind::click, MouseButton::middle});
        else if (m == "ContextMenu")
            on_tray_icon_event(host, {TrayIconEventKind::click, MouseButton::right});
        // Scroll: no meaning for this item.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // GDBus takes over the returned value: a new floating variant is consumed, any other loses one
    // reference. Returning null requires the error to be set, as the last lines do.
    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                  GError** error, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        const std::string_view p(property);
        if (p == "Category") return g_variant_new_string("ApplicationStatus");
        if (p == "Id") return g_variant_new_string("velto");
        if (p == "Status") return g_variant_new_string("Active");
        if (p == "Title" || p == "IconThemePath" || p == "IconName" || p == "OverlayIconName" ||
            p == "AttentionIconName" || p == "AttentionMovieName")
            return g_variant_new_string("");
        if (p == "WindowId") return g_variant_new_int32(0);
        // The pixmap is kept for later reads, so the caller is given a reference of its own;
        // without it the first read would use up the one held here.
        if (p == "IconPixmap") return g_variant_ref(impl->pixmap.get());
        if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap")
            return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
        if (p == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), "",
                                 "");
        if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (p == "Menu") return g_variant_new_object_path(Tray::menu_path);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property: %s", property);
        return nullptr;
    }
};

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() {
    // Let the item's removal reach the bus before the process goes.
    glib::Object<GDBusConnection> bus = impl_->name.empty() ? nullptr : glib::ref(impl_->bus.get());
    impl_.reset();
    if (bus) g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
}
const std::string& Tray::bus_name() const { return impl_->name; }
bool Tray::looking_for_bus() const { return impl_->lookup != nullptr; }

Result<std::unique_ptr<Tray>, std::string> setup_tray(TrayHost host, GdkPixbuf* icon) {
    auto pixmap = icon_pixmap(icon);
    if (!pixmap) return std::move(pixmap).error();

    auto impl = std::make_unique<Tray::Impl>();
    impl->host = std::move(host);
    impl->pixmap = std::move(pixmap).value();

    impl->menu_root.reset(dbusmenu_menuitem_new());
    for (const auto& [id, label] : {std::pair{tray_show_item.data(), "Show"}, std::pair{tray_quit_item.data(), "Quit"}}) {
        glib::Object<DbusmenuMenuitem> item(dbusmenu_menuitem_new());
        dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL, label);
        g_object_set_data(G_OBJECT(item.get()), item_id_key, const_cast<char*>(id));
        g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(&Tray::Impl::menu_activated), impl.get());
        dbusmenu_menuitem_child_append(impl->menu_root.get(), item.get());  // the root takes its own reference
    }

    // The session bus is looked up without waiting: connecting to it blocked
    // the main loop for 1 ms on a quiet machine and 5 to 9 ms on a busy one,
    // right while the page starts loading. The lookup is not cancelled when
    // the tray goes (Lookup tells it instead): the connection is the
    // process's shared one, and cancelling its setup fails it for every
    // other lookup made while it lives.
    impl->lookup = new Tray::Impl::Lookup{impl.get()};
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &Tray::Impl::bus_found, impl->lookup);
    return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

// respond_to_tray_menu picks the response from the id alone; the GTK part is handed to carry_out
// as a function.
void on_tray_menu_event(const TrayHost& host, std::string_view item_id) {
    carry_out(respond_to_tray_menu(item_id), host, bring_window_forward);
}

void on_tray_icon_event(const TrayHost& host, const TrayIconEvent& event) {
    carry_out(respond_to_tray_icon(event), host, bring_window_forward);
}

}  // namespace velto::gtk
