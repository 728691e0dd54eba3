// velto-bench: velto as shipped, plus the benchmark probe (probe.h) on its
// main view. Built only for the benchmarks.
#include "probe.h"
#include "shell/gtk/shell.h"

int main() {
    velto::gtk::ShellOptions options;
    options.instrument = velto::bench::install_probe;
    velto::gtk::run(options);
}
