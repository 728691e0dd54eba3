// velto-bench: velto as shipped, plus the benchmark probe (probe.h) on its
// main view. Built only for the benchmarks.
#include "platform/bluez/bluez_runtime.h"
#include "probe.h"
#include "shell/gtk/shell.h"

namespace {

class Instrumented final : public velto::gtk::ShellVariant {
public:
    void view_created(WebKitWebContext* context, WebKitWebView* view) override {
        velto::bench::install_probe(context, view);
    }
};

}  // namespace

int main() {
    static Instrumented instrumented;
    velto::gtk::run(velto::make_bluez_runtime(), &instrumented);
}
