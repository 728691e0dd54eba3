// Without a session bus (CTest points DBUS_SESSION_BUS_ADDRESS at nothing) the
// tray is built inert: the app must not end because no tray host can exist.
#include "shell/gtk/tray.h"

#include <gtest/gtest.h>

#include "glib/owned.h"

namespace velto::gtk {
namespace {

TEST(TrayWithoutSessionBus, SetupSucceedsWithAnInertTrayAndHandlersStillWork) {
    const glib::Object<GDBusConnection> probe(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    ASSERT_FALSE(probe) << "a session bus is reachable; run this with DBUS_SESSION_BUS_ADDRESS pointing nowhere";

    std::vector<int> exits;
    TrayHost host{[] { return static_cast<GtkWindow*>(nullptr); }, [&](int code) { exits.push_back(code); }};
    const glib::Object<GdkPixbuf> icon(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32));
    auto result = setup_tray(host, icon.get());
    ASSERT_TRUE(result) << result.error();
    auto tray = std::move(result).value();
    // The lookup of the bus ends on the main loop; a guard ends the wait.
    bool expired = false;
    const guint guard = g_timeout_add_seconds(
        30, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &expired);
    while (tray->looking_for_bus() && !expired) g_main_context_iteration(nullptr, TRUE);
    ASSERT_FALSE(tray->looking_for_bus());
    g_source_remove(guard);
    EXPECT_EQ(tray->bus_name(), "");

    on_tray_icon_event(host, {TrayIconEventKind::click, MouseButton::left});
    on_tray_menu_event(host, "show");
    on_tray_menu_event(host, "quit");
    EXPECT_EQ(exits, std::vector<int>{0});
    tray.reset();
}

TEST(TrayWithoutSessionBus, ABadIconIsStillAnError) {
    auto result = setup_tray(TrayHost{}, nullptr);
    ASSERT_FALSE(result);
}

}  // namespace
}  // namespace velto::gtk
