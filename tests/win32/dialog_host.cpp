// Shows the missing-WebView2 dialog the way velto does and reports how it
// ended: "closed" once it was dismissed (exit 0), exit 1 when it could not
// be shown. The test drives the dialog from outside (window_probe).
#include <cstdio>

#include <objbase.h>

#include "shell/win32/webview2_missing.h"

int main() {
    // As on velto's main thread: ShellExecuteW may need COM.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const bool shown = velto::win32::show_webview2_missing_dialog(nullptr);
    std::printf("%s\n", shown ? "closed" : "not shown");
    std::fflush(stdout);
    CoUninitialize();
    return shown ? 0 : 1;
}
