// velto-bench: velto as shipped, plus the benchmark probe (probe.h) on its
// main view. Built only for the benchmarks.
#include "platform/bluez/bluez_runtime.h"
#include "probe.h"
#include "shell/gtk/shell.h"

int main() {
    velto::gtk::ShellOptions options;
    options.instrument = velto::bench::install_probe;
    velto::gtk::run(velto::make_bluez_runtime(), options);
}
