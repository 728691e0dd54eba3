/*
 * Turns tray menu ids and icon events into a TrayResponse without touching a window; carry_out
 * acts on it.
 */
#include "shell/common/tray.h"

namespace velto {

TrayResponse respond_to_tray_menu(std::string_view item_id) {
    if (item_id == tray_quit_item) return {TrayResponse::Kind::quit};
    // Unlike the icon's response, this one does not ask for un-minimising.
    if (item_id == tray_show_item) return {TrayResponse::Kind::bring_window_forward, false};
    return {};
}

TrayResponse respond_to_tray_icon(const TrayIconEvent& event) {
    if ((event.kind == TrayIconEventKind::click && event.button == MouseButton::left) ||
        event.kind == TrayIconEventKind::select) {
        return {TrayResponse::Kind::bring_window_forward, true};
    }
    return {};
}

}  // namespace velto
