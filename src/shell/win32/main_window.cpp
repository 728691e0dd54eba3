#include "shell/win32/main_window.h"

#include "shell/win32/app_icon.h"
#include "shell/win32/text.h"

namespace velto::win32 {
namespace {

constexpr const wchar_t* class_name = L"velto.main";

// Title bar and border, minimize and close; no sizing border and no
// maximize box, so the window keeps its size.
DWORD window_style(const WindowConfig& config) {
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    if (!config.decorations) style = WS_POPUP | WS_CLIPCHILDREN;
    if (config.minimizable) style |= WS_MINIMIZEBOX;
    if (config.maximizable) style |= WS_MAXIMIZEBOX;
    if (config.resizable) style |= WS_THICKFRAME;
    return style;
}

DWORD window_ex_style(const WindowConfig& config) {
    return config.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
}

bool register_class(HINSTANCE instance) {
    static const bool registered = [instance] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = MainWindow::procedure;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = class_name;
        // Title bar and taskbar sizes, both from the executable's icon group.
        wc.hIcon = load_app_icon(GetSystemMetrics(SM_CXICON));
        wc.hIconSm = load_app_icon(GetSystemMetrics(SM_CXSMICON));
        return RegisterClassExW(&wc) != 0;
    }();
    return registered;
}

// The outer size that gives an inner size of width x height logical pixels
// at `dpi`.
SIZE outer_size(int width, int height, DWORD style, DWORD ex_style, UINT dpi) {
    RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
              MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
    AdjustWindowRectExForDpi(&rect, style, FALSE, ex_style, dpi);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

Result<std::unique_ptr<MainWindow>, std::string> MainWindow::create(const WindowConfig& config,
                                                                          std::function<void()> destroyed) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!register_class(instance)) {
        return "cannot register the window class: " + describe_hresult(HRESULT_FROM_WIN32(GetLastError()));
    }
    std::unique_ptr<MainWindow> main(new MainWindow());
    main->destroyed_ = std::move(destroyed);
    main->width_ = config.width;
    main->height_ = config.height;

    const DWORD style = window_style(config);
    const DWORD ex_style = window_ex_style(config);
    const SIZE first = outer_size(config.width, config.height, style, ex_style, USER_DEFAULT_SCREEN_DPI);
    const std::wstring title = widen(config.title);
    // Windows places the window; its size is set again once its monitor,
    // and so its DPI, is known.
    HWND window = CreateWindowExW(ex_style, class_name, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, first.cx,
                                  first.cy, nullptr, nullptr, instance, main.get());
    if (window == nullptr) {
        return "cannot create the window: " + describe_hresult(HRESULT_FROM_WIN32(GetLastError()));
    }
    const SIZE sized = main->outer_size_at(GetDpiForWindow(window));
    SetWindowPos(window, nullptr, 0, 0, sized.cx, sized.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    if (config.visible) {
        ShowWindow(window, config.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
        if (config.focus) SetForegroundWindow(window);
        UpdateWindow(window);
    }
    return main;
}

MainWindow::~MainWindow() {
    // No message of its destruction reaches this object any more.
    if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
    window_.reset();
}

void MainWindow::attach_view(ComRef<ICoreWebView2Controller> controller) {
    controller_ = std::move(controller);
    controller_->put_Bounds(client_bounds());
}

SIZE MainWindow::outer_size_at(UINT dpi) const {
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window_.get(), GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window_.get(), GWL_EXSTYLE));
    return outer_size(width_, height_, style, ex_style, dpi);
}

RECT MainWindow::client_bounds() const {
    RECT rect{};
    if (window_) GetClientRect(window_.get(), &rect);
    return rect;
}

LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* main = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        main->window_.reset(window);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(main));
    }
    auto* main = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (main == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    return main->handle_message(message, wparam, lparam);
}

LRESULT MainWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    HWND window = window_.get();
    switch (message) {
    case WM_SIZE:
        if (controller_) {
            // A hidden view lets the page's timers and drawing slow down.
            controller_->put_IsVisible(wparam == SIZE_MINIMIZED ? FALSE : TRUE);
            if (wparam != SIZE_MINIMIZED) controller_->put_Bounds(client_bounds());
        }
        return 0;
    case WM_MOVE:
        // Pop-ups of the page (a select's list) follow the window.
        if (controller_) controller_->NotifyParentWindowPositionChanged();
        return 0;
    case WM_GETDPISCALEDSIZE: {
        // Windows would scale the whole window, frame included, by the DPI
        // ratio; the frame does not scale that way, so the client area would
        // drift off its logical size. Propose the exact size instead.
        *reinterpret_cast<SIZE*>(lparam) = outer_size_at(static_cast<UINT>(wparam));
        return TRUE;
    }
    case WM_DPICHANGED: {
        // Windows' suggested place, at the size that keeps the client area
        // at its logical size on the new monitor.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        const SIZE size = outer_size_at(HIWORD(wparam));
        SetWindowPos(window, nullptr, suggested->left, suggested->top, size.cx, size.cy,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SETFOCUS:
        // Keyboard input belongs to the page.
        if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        return 0;
    case WM_DESTROY: {
        if (controller_) {
            controller_->Close();
            controller_.reset();
        }
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        window_.detach();  // Windows is destroying it
        auto destroyed = std::move(destroyed_);
        if (destroyed) destroyed();
        return 0;
    }
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace velto::win32
