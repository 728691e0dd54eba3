// The tray: one notification-area icon (Shell_NotifyIconW, version 4) with a
// two-item pop-up menu ("Show", "Quit"). Everything here runs on the main
// thread, the one that owns the main window and pumps its messages.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <windows.h>

#include "core/result.h"
#include "shell/common/tray.h"

namespace velto::win32 {

using TrayHost = TrayHostFor<HWND>;

// Owns the icon in the notification area, the hidden window that receives
// its messages, and the menu; destroying it removes the icon.
class Tray final : public velto::Tray {
public:
    ~Tray() override;
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // The hidden window the notification area talks to, and the icon's id
    // on it: together they name the icon to Shell_NotifyIconW.
    HWND message_window() const;
    static constexpr UINT icon_id = 1;
    // The message the notification area sends to message_window().
    static constexpr UINT callback_message = WM_APP + 1;

    struct Impl;

private:
    explicit Tray(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    friend Result<std::unique_ptr<Tray>, std::string> setup_tray(TrayHost host, HICON icon);
};

// Builds the tray menu ("Show", then "Quit") and adds the icon with a copy of
// `icon` (the 32x32 application icon) as image, no tooltip. Returns the tray,
// or the error text when the icon cannot be added. The icon is added again
// whenever the taskbar is (re)created, e.g. after Explorer restarted. The
// Tray may be destroyed at any time on the main thread, also from inside
// request_exit.
Result<std::unique_ptr<Tray>, std::string> setup_tray(TrayHost host, HICON icon);

// The two handlers (shell/common/tray.h decides what each gesture asks),
// public so tests can call them directly.
void on_tray_menu_event(const TrayHost& host, std::string_view item_id);  // "show" / "quit" / anything else
void on_tray_icon_event(const TrayHost& host, const TrayIconEvent& event);

// What a version-4 notification (the low word of the callback's lParam)
// reports to on_tray_icon_event: pointer events, and NIN_SELECT and
// NIN_KEYSELECT as a select; nothing for WM_CONTEXTMENU (the menu) and the
// balloon notifications.
std::optional<TrayIconEvent> tray_icon_event_for(UINT notification);

}  // namespace velto::win32
