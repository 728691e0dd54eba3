// velto: play the sound of a paired Bluetooth device through this computer.
// The program reads no command line and no environment of its own.
//
// The entry picks the platform's pieces: here the Windows Runtime classes as
// the device runtime and the Win32 shell with WebView2 that runs the
// application over them.
#include "platform/winrt/winrt_runtime.h"
#include "shell/win32/shell.h"

int main() { velto::win32::run(velto::make_winrt_runtime()); }
