// A stand-in for velto's main thread around the real tray: a main window,
// setup_tray with a host like the shell's, and a message loop. The test
// clicks the icon on the display and asks this program, one line on stdin
// each, about the window and the open menu; each answer is one line on stdout.
//
//   state           "state iconic=0|1 visible=0|1 foreground=0|1 lookups=N"
//                   (lookups: how often a tray handler asked for the window)
//   minimize        minimise the main window, then answer as state
//   other           bring another window of ours to the front, then state
//   refuse-restore  from now on the main window refuses to leave the
//                   minimised state (WM_QUERYOPEN), then state
//   menu            the open pop-up menu: "menu none", or "menu N" then one
//                   line per item: "item<TAB>text<TAB>flags<TAB>x y w h" with
//                   flags from string, separator, disabled, checked, submenu,
//                   bitmap, and the item's screen rectangle
//   icon            "icon W H BPP ALPHA" and the pixels of load_app_icon(32)
//                   as one line of hex (BGRA, top row first)
//   forget-icon     remove the icon behind the tray's back, as a restarting
//                   Explorer loses it, then "ok"
//   taskbar-created broadcast TaskbarCreated, as a new Explorer does, then "ok"
//   select          the notification area's NIN_SELECT, then state
//   keyselect       its NIN_KEYSELECT (Enter or Space on the icon), then state
//   end-session     WM_ENDSESSION to the tray's window, as at sign-out, then "ok"
//   untray          destroy the tray, then "ok"
//   close           destroy the main window, then state (lookups find nothing)
//   exit N          the shell's exit with code N: tray destroyed, loop ended
//
// "Quit" in the menu ends the program with the code the tray asks for.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <windows.h>
#include <shellapi.h>

#include "shell/win32/app_icon.h"
#include "shell/win32/tray.h"

namespace {

constexpr UINT run_command = WM_APP + 10;

HWND main_window = nullptr;
HWND other_window = nullptr;
bool refuse_restore = false;
int lookups = 0;
std::unique_ptr<velto::win32::Tray> tray;

std::string state() {
    char line[128];
    std::snprintf(line, sizeof line, "state iconic=%d visible=%d foreground=%d lookups=%d",
                  main_window != nullptr && IsIconic(main_window) ? 1 : 0,
                  main_window != nullptr && IsWindowVisible(main_window) ? 1 : 0,
                  main_window != nullptr && GetForegroundWindow() == main_window ? 1 : 0, lookups);
    return line;
}

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size > 0 ? size - 1 : 0));
    return out;
}

std::string menu_report() {
    HWND popup = FindWindowW(L"#32768", nullptr);
    if (popup == nullptr || !IsWindowVisible(popup)) return "menu none";
    const auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
    if (menu == nullptr) return "menu none";
    const int count = GetMenuItemCount(menu);
    std::string out = "menu " + std::to_string(count);
    for (int i = 0; i < count; ++i) {
        wchar_t text[128] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING | MIIM_SUBMENU | MIIM_BITMAP;
        info.dwTypeData = text;
        info.cch = 127;
        GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
        std::string flags;
        auto flag = [&](bool on, const char* name) {
            if (!on) return;
            if (!flags.empty()) flags += ',';
            flags += name;
        };
        flag((info.fType & (MFT_SEPARATOR | MFT_BITMAP | MFT_OWNERDRAW)) == 0, "string");
        flag((info.fType & MFT_SEPARATOR) != 0, "separator");
        flag((info.fState & MFS_DISABLED) != 0, "disabled");
        flag((info.fState & MFS_CHECKED) != 0, "checked");
        flag(info.hSubMenu != nullptr, "submenu");
        flag(info.hbmpItem != nullptr, "bitmap");
        RECT rect{};
        GetMenuItemRect(nullptr, menu, static_cast<UINT>(i), &rect);
        char line[256];
        std::snprintf(line, sizeof line, "\nitem\t%s\t%s\t%ld %ld %ld %ld", utf8(text).c_str(), flags.c_str(),
                      rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
        out += line;
    }
    return out;
}

std::string icon_report() {
    HICON icon = velto::win32::load_app_icon(32);
    if (icon == nullptr) return "icon none";
    ICONINFO info{};
    GetIconInfo(icon, &info);
    BITMAP bitmap{};
    GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = bitmap.bmWidth;
    format.bmiHeader.biHeight = -bitmap.bmHeight;  // top row first
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::vector<unsigned char> pixels(static_cast<size_t>(bitmap.bmWidth) * bitmap.bmHeight * 4);
    HDC dc = GetDC(nullptr);
    GetDIBits(dc, info.hbmColor, 0, static_cast<UINT>(bitmap.bmHeight), pixels.data(), &format, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    bool alpha = false;
    for (size_t i = 3; i < pixels.size(); i += 4) alpha = alpha || pixels[i] != 0;
    std::string out = "icon " + std::to_string(bitmap.bmWidth) + " " + std::to_string(bitmap.bmHeight) + " " +
                      std::to_string(bitmap.bmBitsPixel) + " " + (alpha ? "alpha" : "noalpha") + "\n";
    static const char hex[] = "0123456789abcdef";
    for (unsigned char byte : pixels) {
        out += hex[byte >> 4];
        out += hex[byte & 15];
    }
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    return out;
}

std::string run(const std::string& command) {
    if (command == "state") return state();
    if (command == "minimize") {
        ShowWindow(main_window, SW_MINIMIZE);
        return state();
    }
    if (command == "other") {
        SetForegroundWindow(other_window);
        return state();
    }
    if (command == "refuse-restore") {
        refuse_restore = true;
        return state();
    }
    if (command == "menu") return menu_report();
    if (command == "icon") return icon_report();
    if (command == "forget-icon") {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = tray->message_window();
        data.uID = velto::win32::Tray::icon_id;
        return Shell_NotifyIconW(NIM_DELETE, &data) ? "ok" : "failed";
    }
    if (command == "taskbar-created") {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, SMTO_ABORTIFHUNG, 5000,
                            &result);
        return "ok";
    }
    if (command == "select" || command == "keyselect") {
        const UINT notification = command == "select" ? NIN_SELECT : NIN_KEYSELECT;
        // Version 4: the anchor point in wParam, notification and icon id in lParam.
        SendMessageW(tray->message_window(), velto::win32::Tray::callback_message, MAKEWPARAM(10, 10),
                     MAKELPARAM(notification, velto::win32::Tray::icon_id));
        return state();
    }
    if (command == "end-session") {
        SendMessageW(tray->message_window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        return "ok";
    }
    if (command == "untray") {
        tray.reset();
        return "ok";
    }
    if (command == "close") {
        DestroyWindow(main_window);
        return state();
    }
    if (command.rfind("exit ", 0) == 0) {
        tray.reset();
        PostQuitMessage(std::stoi(command.substr(5)));
        return "ok";
    }
    return "unknown " + command;
}

LRESULT CALLBACK main_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case run_command: {
        auto* command = reinterpret_cast<const std::string*>(lparam);
        std::printf("%s\n", run(*command).c_str());
        std::fflush(stdout);
        return 0;
    }
    case WM_QUERYOPEN:
        if (refuse_restore) return FALSE;
        break;
    case WM_DESTROY:
        if (window == main_window) main_window = nullptr;
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

HWND make_window(const wchar_t* title, int x) {
    return CreateWindowExW(0, L"velto.tray_probe", title, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                           x, 100, 300, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

int main() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &main_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = L"velto.tray_probe";
    RegisterClassExW(&window_class);
    other_window = make_window(L"other", 600);
    main_window = make_window(L"main", 200);
    ShowWindow(other_window, SW_SHOW);
    ShowWindow(main_window, SW_SHOW);
    SetForegroundWindow(main_window);
    // A window of its own for the commands, so they still run once "main" is gone.
    HWND commands = CreateWindowExW(0, L"velto.tray_probe", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);

    velto::win32::TrayHost host;
    host.main_window = [] {
        ++lookups;
        return main_window;
    };
    host.request_exit = [](int code) {
        // The shell's exit cleanup: icon removed, window hidden, loop ended.
        tray.reset();
        if (main_window != nullptr) ShowWindow(main_window, SW_HIDE);
        PostQuitMessage(code);
    };
    HICON icon = velto::win32::load_app_icon(32);
    auto result = velto::win32::setup_tray(host, icon);
    DestroyIcon(icon);
    if (!result) {
        std::printf("error %s\n", result.error().c_str());
        return 101;
    }
    tray = std::move(result).value();
    std::printf("ready\n");
    std::fflush(stdout);

    // Commands are carried out on this thread, even while the menu's own
    // message loop runs: sent messages are delivered there too.
    std::thread([commands] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            SendMessageW(commands, run_command, 0, reinterpret_cast<LPARAM>(&line));
        }
    }).detach();

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
