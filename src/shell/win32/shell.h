// The Win32 desktop shell: startup, the window with its WebView2 page, the
// tray and exit.
#pragma once

#include <memory>

#include "platform/device_runtime.h"

namespace velto::win32 {

// Assembles and runs velto with `runtime`. Does not return: the process ends
// with the exit code requested (0 on window close and "Quit"), or 101 on a
// fatal error.
[[noreturn]] void run(std::shared_ptr<DeviceRuntime> runtime);

}  // namespace velto::win32
