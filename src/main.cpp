// velto: play the sound of a paired Bluetooth device through this computer.
// The program reads no command line and no environment of its own.
//
// The entry picks the platform's pieces: the device runtime and the shell
// that runs the application over it (BlueZ and GTK, or the Windows Runtime
// classes and Win32 with WebView2).
#ifdef _WIN32
#include "platform/winrt/winrt_runtime.h"
#include "shell/win32/shell.h"

int main() { velto::win32::run(velto::make_winrt_runtime()); }

#else
#include "platform/bluez/bluez_runtime.h"
#include "shell/gtk/shell.h"
#ifdef VELTO_AUTOMATION
#include "shell/gtk/automation.h"
#endif

int main() {
    velto::gtk::ShellOptions options;
#ifdef VELTO_AUTOMATION
    options.allow_automation = velto::gtk::allow_automation;
#endif
    velto::gtk::run(velto::make_bluez_runtime(), options);
}
#endif
