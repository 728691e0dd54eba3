// The tray, the same on every desktop: an icon with a two-item menu, and
// what its gestures ask of the app. The menu's "Show" shows and focuses the
// window "main", "Quit" ends the app with code 0, and a left click on the
// icon restores, shows and focuses the window. Everything else asks nothing.
// Each shell carries out the answer with its own window calls. Choosing the
// icon without the mouse (the keyboard's Enter or Space on it, where the
// desktop reports that) counts as a left click.
#pragma once

#include <functional>
#include <string_view>

namespace velto {

// What a tray needs of the shell that owns it; `Window` is the desktop's
// handle of a window.
template <class Window>
struct TrayHostFor {
    std::function<Window()> main_window;         // the window labelled "main", or none once it is gone
    std::function<void(int code)> request_exit;  // ends the app with this exit code
};

// The icon in the desktop's notification area with its menu ("Show", then
// "Quit"); each shell's setup_tray builds its own. Destroying it removes
// the icon. Main thread only.
class Tray {
public:
    virtual ~Tray() = default;
};

// select: the icon was chosen as a whole, by keyboard or by the desktop's
// own activation notice, rather than by a single button press or release.
enum class TrayIconEventKind { click, double_click, enter, move, leave, select };
enum class MouseButton { left, right, middle };
struct TrayIconEvent {
    TrayIconEventKind kind;
    MouseButton button;
};

// Ids of the tray menu's items, in their order (literals, so data() is a
// C string).
inline constexpr std::string_view tray_show_item = "show";
inline constexpr std::string_view tray_quit_item = "quit";

struct TrayResponse {
    enum class Kind { nothing, bring_window_forward, quit } kind = Kind::nothing;
    bool restore = false;  // with bring_window_forward: un-minimise first
};

TrayResponse respond_to_tray_menu(std::string_view item_id);
TrayResponse respond_to_tray_icon(const TrayIconEvent& event);

// Carries out `response` for a shell's tray host (which has
// request_exit(int)); the shell's `bring_window_forward(host, restore)`
// does it with that shell's window calls.
template <class Host, class BringWindowForward>
void carry_out(TrayResponse response, const Host& host, BringWindowForward bring_window_forward) {
    switch (response.kind) {
    case TrayResponse::Kind::quit:
        if (host.request_exit) host.request_exit(0);
        break;
    case TrayResponse::Kind::bring_window_forward:
        bring_window_forward(host, response.restore);
        break;
    case TrayResponse::Kind::nothing:
        break;
    }
}

}  // namespace velto
