// The window "main" as the shell creates it, on the real Win32 window
// manager (under Wine): its inner size at the display's DPI, its frame, its
// icons, its state at start and what closing it does.
//
//   main_window_test DPI    DPI: the display's DPI the test prefix was set to
//
// Prints one line per failed check and exits 1 when any failed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/config.h"
#include "shell/win32/main_window.h"

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what.c_str());
        ++failures;
    }
}

// Runs the messages that are already queued.
void drain() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int dpi = std::atoi(argv[1]);
    const velto::AppConfig config = velto::build_config();

    bool destroyed = false;
    auto created = velto::win32::MainWindow::create(config.window, [&] { destroyed = true; });
    if (!created) {
        std::printf("FAILED: create: %s\n", created.error().c_str());
        return 1;
    }
    auto& window = created.value();
    HWND handle = window->handle();
    drain();

    check(GetDpiForWindow(handle) == static_cast<UINT>(dpi),
          "the window's DPI is " + std::to_string(GetDpiForWindow(handle)) + ", the display's " + std::to_string(dpi));
    RECT client{};
    GetClientRect(handle, &client);
    const int width = MulDiv(800, dpi, 96), height = MulDiv(600, dpi, 96);
    check(client.right == width && client.bottom == height,
          "client area " + std::to_string(client.right) + "x" + std::to_string(client.bottom) + ", expected " +
              std::to_string(width) + "x" + std::to_string(height));

    wchar_t title[64] = {};
    GetWindowTextW(handle, title, 64);
    check(std::wstring(title) == L"velto", "the title is \"velto\"");
    const LONG_PTR style = GetWindowLongPtrW(handle, GWL_STYLE);
    check((style & WS_CAPTION) == WS_CAPTION && (style & WS_SYSMENU), "title bar and system menu");
    check(!(style & WS_THICKFRAME), "no sizing border");
    check(!(style & WS_MAXIMIZEBOX), "no maximize box");
    check((style & WS_MINIMIZEBOX) != 0, "a minimize box");
    check(GetMenu(handle) == nullptr, "no menu bar");
    const LONG_PTR ex_style = GetWindowLongPtrW(handle, GWL_EXSTYLE);
    check((ex_style & WS_EX_APPWINDOW) && !(ex_style & WS_EX_TOOLWINDOW), "a taskbar button");
    check(GetClassLongPtrW(handle, GCLP_HICON) != 0 && GetClassLongPtrW(handle, GCLP_HICONSM) != 0,
          "the application icon, large and small");
    check(IsWindowVisible(handle) != FALSE, "visible at start");
    check(!IsIconic(handle) && !IsZoomed(handle), "neither minimised nor maximised at start");
    check(GetForegroundWindow() == handle, "in front at start");

    // Minimise and restore keep the inner size.
    ShowWindow(handle, SW_MINIMIZE);
    drain();
    check(IsIconic(handle) != FALSE, "it can be minimised");
    ShowWindow(handle, SW_RESTORE);
    drain();
    GetClientRect(handle, &client);
    check(client.right == width && client.bottom == height, "the inner size after minimise and restore");

    // Closing it (the close button, Alt+F4) destroys it and tells the shell.
    SendMessageW(handle, WM_CLOSE, 0, 0);
    drain();
    check(destroyed, "closing the window tells the shell");
    check(!IsWindow(handle) && window->handle() == nullptr, "closing the window destroys it");

    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
