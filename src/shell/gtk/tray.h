// The tray: a StatusNotifierItem on the session bus with a two-item
// dbusmenu ("Show", "Quit"). Everything here runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "core/result.h"
#include "shell/common/tray.h"

namespace velto::gtk {

using TrayHost = TrayHostFor<GtkWindow*>;

// Owns the StatusNotifierItem, its D-Bus name and objects and the dbusmenu
// server; destroying it removes the item from the bus, and waits until that
// has reached the bus. Without a session bus it is inert: nothing is
// exported and nothing fails. Exporting what the bus has taken already ends
// the process, as a failed setup does.
class Tray final : public velto::Tray {
public:
    ~Tray() override;
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // The well-known name owned for the item (org.kde.StatusNotifierItem-<pid>-<n>);
    // empty until the session bus has been reached, and for good when it
    // could not be.
    const std::string& bus_name() const;
    // True while the session bus is still being looked up: setup_tray starts
    // that and returns, the item goes on the bus from the main loop.
    bool looking_for_bus() const;

    static constexpr const char* item_path = "/StatusNotifierItem";
    static constexpr const char* menu_path = "/MenuBar";

    struct Impl;

private:
    explicit Tray(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    friend Result<std::unique_ptr<Tray>, std::string> setup_tray(TrayHost host, GdkPixbuf* icon);
};

// Builds the tray menu ("Show", then "Quit") and the tray item with `icon`
// (32x32 RGBA pixbuf) as image. Returns the tray, or the error text when the
// item cannot be built. The Tray may be destroyed at any time on the main
// thread, also from inside request_exit.
Result<std::unique_ptr<Tray>, std::string> setup_tray(TrayHost host, GdkPixbuf* icon);

// The two handlers (shell/common/tray.h decides what each gesture asks),
// public so tests can call them directly.
void on_tray_menu_event(const TrayHost& host, std::string_view item_id);  // "show" / "quit" / anything else
void on_tray_icon_event(const TrayHost& host, const TrayIconEvent& event);

}  // namespace velto::gtk
