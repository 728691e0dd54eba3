// The application icon from the executable's resources (icon group 32512).
#pragma once
#include <windows.h>

namespace velto::win32 {

// The image of `size` x `size` pixels from the icon group, or nullptr when
// the executable has none. The caller owns the icon (DestroyIcon).
HICON load_app_icon(int size);

}  // namespace velto::win32
