// A program that looks like a running velto to the installer (a window of
// velto's main window class) but does not close when asked: WM_CLOSE is
// ignored. Prints "ready" once the window exists and ends when its stdin
// is closed.
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <windows.h>

namespace {

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE) return 0;
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int main() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"velto.main";
    RegisterClassExW(&window_class);
    HWND window = CreateWindowExW(0, L"velto.main", L"velto", WS_OVERLAPPEDWINDOW, 100, 100, 300, 200, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return 1;
    ShowWindow(window, SW_SHOW);
    const DWORD main_thread = GetCurrentThreadId();
    std::thread([main_thread] {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
    }).detach();
    std::printf("ready\n");
    std::fflush(stdout);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}
