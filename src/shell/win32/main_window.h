// The window "main": a top-level Win32 window shaped by the compiled-in
// window definition, whose client area the web view fills.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/config.h"
#include "core/result.h"
#include "shell/win32/webview2.h"
#include "win/handles.h"

namespace velto::win32 {

class MainWindow {
public:
    // Creates the window with an inner size of config.width x config.height
    // logical pixels at the DPI of the monitor it lands on, the icons of the
    // executable's icon group, and shows and focuses it when the definition
    // says so. `destroyed` is called when the window has gone.
    static Result<std::unique_ptr<MainWindow>, std::string> create(const WindowConfig& config,
                                                                         std::function<void()> destroyed);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Null once the window is gone.
    HWND handle() const { return window_.get(); }

    // From now on the view fills the client area and follows its size.
    void attach_view(ComRef<ICoreWebView2Controller> controller);

    // The client area in physical pixels.
    RECT client_bounds() const;

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

private:
    MainWindow() = default;
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    // The outer size that gives the logical inner size at `dpi`.
    SIZE outer_size_at(UINT dpi) const;

    win::Window window_;  // given up, not destroyed, once Windows has destroyed it
    int width_ = 0;  // inner size, logical pixels
    int height_ = 0;
    ComRef<ICoreWebView2Controller> controller_;
    std::function<void()> destroyed_;
};

}  // namespace velto::win32
