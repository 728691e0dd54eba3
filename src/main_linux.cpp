// velto: play the sound of a paired Bluetooth device through this computer.
// The program reads no command line and no environment of its own.
//
// The entry picks the platform's pieces: here BlueZ as the device runtime,
// with the guard that undoes its connections when velto cannot, and the GTK
// shell that runs the application over it.
#include "platform/bluez/bluez_runtime.h"
#include "platform/bluez/exit_guard.h"
#include "shell/gtk/shell.h"

int main() {
    // First, while the process has one thread: the guard is forked.
    auto guard = velto::ExitGuard::start();
    velto::gtk::run(velto::make_bluez_runtime({}, std::move(guard)));
}
