#include "shell/win32/tray.h"

#include <utility>

#include <shellapi.h>

#include "shell/win32/text.h"
#include "win/handles.h"

namespace velto::win32 {
namespace {

constexpr wchar_t window_class[] = L"velto.tray";
// Ids start at 1 because TrackPopupMenuEx returns 0 when the menu is dismissed without a choice.
constexpr UINT_PTR show_command = 1;
constexpr UINT_PTR quit_command = 2;

// Restore, show and focus, each asked regardless of how the others went.
// Each reports whether it worked, for the record only.
bool restore_window(HWND window) {
    // SW_RESTORE would also shrink a maximized window to its normal size, so it is sent only to a
    // minimized one.
    if (!IsIconic(window)) return true;
    ShowWindow(window, SW_RESTORE);
    return !IsIconic(window);
}
bool show_window(HWND window) {
    ShowWindow(window, SW_SHOW);
    // ShowWindow returns the earlier visibility, not success, so the resulting state is queried
    // instead.
    return IsWindowVisible(window) != FALSE;
}
// Windows may refuse the foreground to a process that does not currently qualify for it.
bool focus_window(HWND window) { return SetForegroundWindow(window) != FALSE; }

void bring_window_forward(const TrayHost& host, bool restore) {
    HWND window = host.main_window ? host.main_window() : nullptr;
    if (window == nullptr) return;
    if (restore) restore_window(window);
    show_window(window);
    focus_window(window);
}

}  // namespace

struct Tray::Impl {
    TrayHost host;
    win::Icon icon;
    win::Menu menu;
    win::Window window;  // destroyed first, while the menu and the icon are still there
    // Id of the taskbar's broadcast, assigned at run time by RegisterWindowMessageW; 0 until then
    // or if registration fails.
    UINT taskbar_created = 0;
    // True once NIM_ADD has succeeded, which tells the destructor whether there is an icon to
    // remove.
    bool icon_added = false;

    ~Impl() {
        remove_icon();
        if (window) SetWindowLongPtrW(window.get(), GWLP_USERDATA, 0);
    }

    NOTIFYICONDATAW notify_data() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window.get();
        data.uID = Tray::icon_id;
        return data;
    }

    void remove_icon() {
        if (!icon_added) return;
        NOTIFYICONDATAW data = notify_data();
        Shell_NotifyIconW(NIM_DELETE, &data);
        icon_added = false;
    }

    // Adds the icon and switches it to version-4 notifications. No NIF_TIP
    // and no NIF_SHOWTIP: the icon has no tooltip.
    std::optional<std::string> add_icon() {
        NOTIFYICONDATAW data = notify_data();
        data.uFlags = NIF_MESSAGE | NIF_ICON;
        data.uCallbackMessage = Tray::callback_message;
        data.hIcon = icon.get();
        if (!Shell_NotifyIconW(NIM_ADD, &data)) return "tray icon: the notification area refused the icon";
        icon_added = true;
        data.uVersion = NOTIFYICON_VERSION_4;
        if (!Shell_NotifyIconW(NIM_SETVERSION, &data))
            return "tray icon: the notification area does not support version 4";
        return std::nullopt;
    }

    void show_menu(POINT at) {
        // The menu only closes on a click elsewhere if our window is in the
        // foreground while it is open, and the WM_NULL afterwards lets a
        // second right click open it again at once.
        SetForegroundWindow(window.get());
        const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
        const auto chosen = static_cast<UINT_PTR>(
            TrackPopupMenuEx(menu.get(), align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY,
                             at.x, at.y, window.get(), nullptr));
        PostMessageW(window.get(), WM_NULL, 0, 0);
        // A copy: "quit" may destroy this Tray, and with it `host`.
        const TrayHost host_copy = host;
        if (chosen == show_command)
            on_tray_menu_event(host_copy, tray_show_item);
        else if (chosen == quit_command)
            on_tray_menu_event(host_copy, tray_quit_item);
    }

    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr) {
            if (message == Tray::callback_message) {
                const UINT notification = LOWORD(lparam);
                if (notification == WM_CONTEXTMENU) {
                    // Version 4 puts the anchor point into wparam.
                    self->show_menu(POINT{static_cast<short>(LOWORD(wparam)), static_cast<short>(HIWORD(wparam))});
                } else if (auto event = tray_icon_event_for(notification)) {
                    const TrayHost host_copy = self->host;
                    on_tray_icon_event(host_copy, *event);
                }
                return 0;
            }
            if (message == WM_ENDSESSION && wparam != FALSE) {
                // Windows ends the process once this returns, without the
                // shell's exit cleanup: the icon would stay behind.
                self->remove_icon();
                return 0;
            }
            if (message == self->taskbar_created && self->taskbar_created != 0) {
                // Explorer restarted: its new notification area knows nothing of us.
                self->icon_added = false;
                self->add_icon();
                return 0;
            }
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }
};

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;
HWND Tray::message_window() const { return impl_->window.get(); }

Result<std::unique_ptr<Tray>, std::string> setup_tray(TrayHost host, HICON icon) {
    if (icon == nullptr) return std::string("tray icon: no image");
    auto impl = std::make_unique<Tray::Impl>();
    impl->host = std::move(host);

    impl->menu.reset(CreatePopupMenu());
    if (!impl->menu || !AppendMenuW(impl->menu.get(), MF_STRING, show_command, L"Show") ||
        !AppendMenuW(impl->menu.get(), MF_STRING, quit_command, L"Quit"))
        return "tray menu: " + last_error_text();

    impl->icon.reset(CopyIcon(icon));
    if (!impl->icon) return "tray icon: " + last_error_text();

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class_info{};
    window_class_info.cbSize = sizeof window_class_info;
    window_class_info.lpfnWndProc = &Tray::Impl::window_proc;
    window_class_info.hInstance = instance;
    window_class_info.lpszClassName = window_class;
    if (!RegisterClassExW(&window_class_info) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return "tray icon: " + last_error_text();
    // A top-level window that is never shown, not a message-only one:
    // TaskbarCreated is broadcast to top-level windows only.
    impl->window.reset(CreateWindowExW(WS_EX_TOOLWINDOW, window_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                       instance, nullptr));
    if (!impl->window) return "tray icon: " + last_error_text();
    SetWindowLongPtrW(impl->window.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl.get()));

    impl->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    if (auto error = impl->add_icon()) return *error;
    return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

void on_tray_menu_event(const TrayHost& host, std::string_view item_id) {
    carry_out(respond_to_tray_menu(item_id), host, bring_window_forward);
}

void on_tray_icon_event(const TrayHost& host, const TrayIconEvent& event) {
    carry_out(respond_to_tray_icon(event), host, bring_window_forward);
}

std::optional<TrayIconEvent> tray_icon_event_for(UINT notification) {
    using K = TrayIconEventKind;
    using B = MouseButton;
    switch (notification) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: return TrayIconEvent{K::click, B::left};
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: return TrayIconEvent{K::click, B::right};
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: return TrayIconEvent{K::click, B::middle};
    case WM_LBUTTONDBLCLK: return TrayIconEvent{K::double_click, B::left};
    case WM_RBUTTONDBLCLK: return TrayIconEvent{K::double_click, B::right};
    case WM_MBUTTONDBLCLK: return TrayIconEvent{K::double_click, B::middle};
    case WM_MOUSEMOVE: return TrayIconEvent{K::move, B::left};
    case NIN_POPUPOPEN: return TrayIconEvent{K::enter, B::left};
    case NIN_POPUPCLOSE: return TrayIconEvent{K::leave, B::left};
    // Enter or Space on the icon (NIN_KEYSELECT, after Win+B and the
    // arrows), or the shell's own "chosen" notice after a click.
    case NIN_SELECT:
    case NIN_KEYSELECT: return TrayIconEvent{K::select, B::left};
    default: return std::nullopt;
    }
}

}  // namespace velto::win32
