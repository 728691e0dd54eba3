// velto: play the sound of a paired Bluetooth device through this computer.
// The program reads no command line and no environment of its own.
#include "shell/gtk/shell.h"
#ifdef VELTO_AUTOMATION
#include "shell/gtk/automation.h"
#endif

int main() {
    velto::gtk::ShellOptions options;
#ifdef VELTO_AUTOMATION
    options.allow_automation = velto::gtk::allow_automation;
#endif
    velto::gtk::run(options);
}
