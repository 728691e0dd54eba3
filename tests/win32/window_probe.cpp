// Finds a top-level window of another process by its title, as a user sees
// it on the display, and works it the way a user would:
//
//   window_probe <title> [action]...
//     list        print the window's class, then one line per child control:
//                 "child<TAB>class<TAB>text" (text as UTF-8, newlines as \n)
//     icon        print "icon<TAB>x y width height", the screen rectangle
//                 of the window's icon control
//     link        give the first link control the focus and press Enter
//     press:TEXT  click the button labelled TEXT
//     gone        wait until the window no longer exists
//
// Waits up to 30 s for the window (and for "gone"); exit status 0 when every
// action worked, 1 otherwise, with the reason on stderr.
#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

namespace {

std::string utf8(const std::wstring& wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring wide(const char* text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
    out.resize(static_cast<size_t>(size > 0 ? size - 1 : 0));
    return out;
}

// A control's text, asked of the control itself (WM_GETTEXT): GetWindowTextW
// gives only what the system keeps for windows of other processes, which a
// link control does not fill in. A control that does not answer within 5 s
// counts as empty rather than hanging the probe.
std::wstring window_text(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return {};
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, 5000, &copied))
        return {};
    text.resize(static_cast<size_t>(copied));
    return text;
}

// A top-level window's title as the system keeps it: no message is sent,
// so windows of busy or starting programs cannot hold the search up.
std::wstring title(HWND window) {
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

std::wstring class_name(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

std::string escaped(const std::wstring& text) {
    std::string out;
    for (char c : utf8(text)) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

struct Search {
    std::wstring title;
    HWND found = nullptr;
};

BOOL CALLBACK match_top_level(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    if (IsWindowVisible(window) && title(window) == search->title) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND find_window(const std::wstring& title) {
    Search search{title};
    EnumWindows(&match_top_level, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Polls: the other process gives no signal of its own.
template <typename Condition> bool wait_for(Condition condition) {
    for (int i = 0; i < 600; ++i) {
        if (condition()) return true;
        Sleep(50);
    }
    return false;
}

BOOL CALLBACK collect_child(HWND child, LPARAM param) {
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(child);
    return TRUE;
}

std::vector<HWND> children(HWND window) {
    std::vector<HWND> all;
    EnumChildWindows(window, &collect_child, reinterpret_cast<LPARAM>(&all));
    return all;
}

HWND child_of_class(HWND window, const std::wstring& name) {
    for (HWND child : children(window))
        if (lstrcmpiW(class_name(child).c_str(), name.c_str()) == 0) return child;
    return nullptr;
}

bool activate_link(HWND window) {
    HWND link = child_of_class(window, L"SysLink");
    if (link == nullptr) {
        std::fprintf(stderr, "window_probe: no link control\n");
        return false;
    }
    // Focus belongs to the window's own thread: share its input state for a
    // moment, as a keyboard user tabbing to the link would.
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    AttachThreadInput(GetCurrentThreadId(), thread, TRUE);
    SetFocus(link);
    AttachThreadInput(GetCurrentThreadId(), thread, FALSE);
    PostMessageW(link, WM_KEYDOWN, VK_RETURN, 0);
    PostMessageW(link, WM_KEYUP, VK_RETURN, 0);
    return true;
}

// The screen rectangle of the window's icon control: the test looks at its
// pixels (an icon handle of another process cannot be read here).
bool print_icon_rect(HWND window) {
    for (HWND child : children(window)) {
        if (lstrcmpiW(class_name(child).c_str(), L"Static") != 0 ||
            (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON)
            continue;
        RECT rect{};
        GetWindowRect(child, &rect);
        std::printf("icon\t%ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
        return true;
    }
    std::fprintf(stderr, "window_probe: no icon control\n");
    return false;
}

bool press(HWND window, const std::wstring& label) {
    for (HWND child : children(window)) {
        if (lstrcmpiW(class_name(child).c_str(), L"Button") == 0 && window_text(child) == label) {
            PostMessageW(child, BM_CLICK, 0, 0);
            return true;
        }
    }
    std::fprintf(stderr, "window_probe: no button \"%s\"\n", utf8(label).c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_probe <title> [list|link|press:TEXT|gone]...\n");
        return 2;
    }
    const std::wstring title = wide(argv[1]);
    HWND window = nullptr;
    if (!wait_for([&] { return (window = find_window(title)) != nullptr; })) {
        std::fprintf(stderr, "window_probe: no window titled \"%s\"\n", argv[1]);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string action = argv[i];
        bool ok = true;
        if (action == "list") {
            std::printf("window\t%s\n", escaped(class_name(window)).c_str());
            for (HWND child : children(window))
                std::printf("child\t%s\t%s\n", escaped(class_name(child)).c_str(), escaped(window_text(child)).c_str());
        } else if (action == "icon") {
            ok = print_icon_rect(window);
        } else if (action == "link") {
            ok = activate_link(window);
        } else if (action.rfind("press:", 0) == 0) {
            ok = press(window, wide(action.c_str() + 6));
        } else if (action == "gone") {
            ok = wait_for([&] { return !IsWindow(window); });
            if (!ok) std::fprintf(stderr, "window_probe: the window is still there\n");
        } else {
            std::fprintf(stderr, "window_probe: unknown action %s\n", action.c_str());
            ok = false;
        }
        std::fflush(stdout);
        if (!ok) return 1;
    }
    return 0;
}
