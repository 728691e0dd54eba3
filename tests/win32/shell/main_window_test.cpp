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

    // Arriving here from a monitor at another scale, where it had that
    // monitor's size: Windows first asks for the size at this DPI, then
    // suggests a rectangle scaled by the ratio of the two, frame and all.
    // Either way the client area ends up at 800 x 600 logical pixels.
    const int other = dpi == 96 ? 144 : 96;
    RECT there{0, 0, MulDiv(800, other, 96), MulDiv(600, other, 96)};
    AdjustWindowRectExForDpi(&there, static_cast<DWORD>(style), FALSE, static_cast<DWORD>(ex_style),
                             static_cast<UINT>(other));
    const int there_cx = there.right - there.left, there_cy = there.bottom - there.top;
    auto size_client = [&](int cx, int cy) {
        SetWindowPos(handle, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        drain();
        GetClientRect(handle, &client);
        return std::to_string(client.right) + "x" + std::to_string(client.bottom);
    };
    const std::string expected = std::to_string(width) + "x" + std::to_string(height);
    size_client(there_cx, there_cy);
    SIZE proposed{};
    const LRESULT answered = SendMessageW(handle, WM_GETDPISCALEDSIZE, static_cast<WPARAM>(dpi),
                                          reinterpret_cast<LPARAM>(&proposed));
    check(answered != 0, "WM_GETDPISCALEDSIZE is answered");
    const std::string at_proposed = size_client(proposed.cx, proposed.cy);
    check(at_proposed == expected, "client area at the size proposed for DPI " + std::to_string(dpi) + ": " +
                                       at_proposed + ", expected " + expected);

    size_client(there_cx, there_cy);
    RECT suggested{40, 30, 40 + MulDiv(there_cx, dpi, other), 30 + MulDiv(there_cy, dpi, other)};
    SendMessageW(handle, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    drain();
    GetClientRect(handle, &client);
    const std::string after = std::to_string(client.right) + "x" + std::to_string(client.bottom);
    check(after == expected, "client area after WM_DPICHANGED from DPI " + std::to_string(other) + ": " + after +
                                 ", expected " + expected);
    RECT placed{};
    GetWindowRect(handle, &placed);
    check(placed.left == 40 && placed.top == 30, "WM_DPICHANGED keeps the suggested position");

    // Closing it (the close button, Alt+F4) destroys it and tells the shell.
    SendMessageW(handle, WM_CLOSE, 0, 0);
    drain();
    check(destroyed, "closing the window tells the shell");
    check(!IsWindow(handle) && window->handle() == nullptr, "closing the window destroys it");

    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
