#pragma once

// The guard of velto's profile connections against the ends velto cannot
// handle itself: SIGKILL, a crash, the OOM killer, or GDK ending the
// process when the Wayland compositor goes. BlueZ keeps a profile connected
// after the program that asked for it is gone, and offers nothing that ties
// a profile to a client's life, so a small process of velto's own does it:
// forked before velto starts any thread or GTK, it holds no GTK or WebKit
// state, is told over a socket which devices velto has a link for
// (connecting, connected or disconnecting), and when the socket closes (velto
// ended, however) disconnects those that are left, waiting at most a few
// seconds for BlueZ; a device whose connect was still unanswered is
// disconnected again should its profile come up within that time (BlueZ
// may not have cancelled the connect). After an orderly exit none is left
// and it just ends.

#include <chrono>
#include <memory>
#include <string>

#include "platform/bluez/profile_links.h"

namespace velto {

class ExitGuard {
public:
    // Forks the guard. Call while the process has a single thread: the
    // guard goes on with GLib calls after the fork. Null when it could not
    // start (velto runs on without it).
    static std::shared_ptr<ExitGuard> start();

    ~ExitGuard();
    ExitGuard(const ExitGuard&) = delete;
    ExitGuard& operator=(const ExitGuard&) = delete;

    // What velto now has of the device at `path`. Never blocks; a guard
    // that is gone is not told.
    void tell(const std::string& path, LinkState state);

    // The guard's process id.
    int pid() const { return pid_; }

private:
    ExitGuard(int socket, int pid) : socket_(socket), pid_(pid) {}
    int socket_;
    int pid_;
};

// How long the guard waits for BlueZ's answers after velto has gone.
inline constexpr std::chrono::seconds exit_guard_bound{10};

}  // namespace velto
