// A velto shell process whose tray item cannot be exported: the path
// /StatusNotifierItem of its session bus connection is taken before the tray
// starts, which ends the startup with a fatal error. Run by
// fatal_dialog_test.py, which finds the dialog and closes it.
#include <gtk/gtk.h>

#include "app/startup.h"
#include "glib/owned.h"
#include "shell/gtk/error_dialog.h"
#include "shell/gtk/tray.h"

int main() {
    if (!gtk_init_check(nullptr, nullptr)) return 2;
    velto::show_fatal_errors_with(&velto::gtk::show_fatal_error_dialog);

    // The shared connection is the one the tray goes on.
    const velto::glib::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return 2;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierItem'/></node>", nullptr);
    static const GDBusInterfaceVTable vtable{};
    if (g_dbus_connection_register_object(bus.get(), velto::gtk::Tray::item_path, node->interfaces[0], &vtable,
                                          nullptr, nullptr, nullptr) == 0)
        return 2;

    const velto::glib::Object<GdkPixbuf> icon(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32));
    auto tray = velto::gtk::setup_tray(velto::gtk::TrayHost{[] { return static_cast<GtkWindow*>(nullptr); },
                                                            [](int code) { velto::end_process(code); }},
                                       icon.get());
    if (!tray) return 2;
    gtk_main();
    return 0;
}
