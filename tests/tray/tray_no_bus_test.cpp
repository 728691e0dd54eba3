// Without a session bus (CTest points DBUS_SESSION_BUS_ADDRESS at nothing) the
// tray is built inert: the app must not end because no tray host can exist.
#include "shell/gtk/tray.h"

#include <gtest/gtest.h>

namespace velto::gtk {
namespace {

TEST(TrayWithoutSessionBus, SetupSucceedsWithAnInertTrayAndHandlersStillWork) {
    GDBusConnection* probe = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_EQ(probe, nullptr) << "a session bus is reachable; run this with DBUS_SESSION_BUS_ADDRESS pointing nowhere";

    std::vector<int> exits;
    TrayHost host{[] { return static_cast<GtkWindow*>(nullptr); }, [&](int code) { exits.push_back(code); }};
    GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
    auto result = setup_tray(host, icon);
    g_object_unref(icon);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Tray>>(result)) << std::get<std::string>(result);
    auto tray = std::move(std::get<std::unique_ptr<Tray>>(result));
    EXPECT_EQ(tray->bus_name(), "");

    on_tray_icon_event(host, {TrayIconEventKind::click, MouseButton::left});
    on_tray_menu_event(host, "show");
    on_tray_menu_event(host, "quit");
    EXPECT_EQ(exits, std::vector<int>{0});
    tray.reset();
}

TEST(TrayWithoutSessionBus, ABadIconIsStillAnError) {
    auto result = setup_tray(TrayHost{}, nullptr);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
}

}  // namespace
}  // namespace velto::gtk
