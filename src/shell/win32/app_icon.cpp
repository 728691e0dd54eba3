#include "shell/win32/app_icon.h"

namespace velto::win32 {

HICON load_app_icon(int size) {
    return static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

}  // namespace velto::win32
