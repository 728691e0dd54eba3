// velto-bench-guard: what starting velto's exit guard costs, in a process
// that maps the same libraries as velto (it links the GTK shell): the fork
// as velto's entry does it, and the guard's own end once velto's side
// closes with nothing linked. Prints one line per run: "start_us end_us".
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/bluez/exit_guard.h"
#include "shell/gtk/shell.h"

int main(int argc, char** argv) {
    // Keeps the shell's libraries linked and loaded, as in velto.
    volatile auto keep = &velto::gtk::run;
    (void)keep;
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    using Clock = std::chrono::steady_clock;
    for (int i = 0; i < runs; ++i) {
        const auto begin = Clock::now();
        auto guard = velto::ExitGuard::start();
        const auto started = Clock::now();
        if (!guard) return 1;
        const int pid = guard->pid();
        guard.reset();
        waitpid(pid, nullptr, 0);
        const auto ended = Clock::now();
        std::printf("%lld %lld\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(started - begin).count()),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(ended - started).count()));
    }
}
