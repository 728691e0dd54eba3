#pragma once

// The D-Bus call engine under the BlueZ runtime: the shared system bus
// connection, the thread every answer arrives on, calls bounded by the
// caller's limit or given up with the caller's work, and answers that come
// after their caller stopped waiting. It knows nothing of BlueZ's objects or
// rules (bluez_runtime.cpp holds those) beyond turning failed calls into
// errors (bluez_error.h); apart, so that how a call travels and what a call
// means can be read and changed one without the other.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <gio/gio.h>

#include "core/thread_launch.h"
#include "glib/owned.h"
#include "platform/bluez/bounded_wait.h"
#include "platform/runtime_error.h"

namespace velto {

// A connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS when set, read by
// GIO) that a lost bus ends with errors, never the process; null with
// `error` set when the bus cannot be reached.
glib::Object<GDBusConnection> open_system_bus(glib::Error& error);

// One method call, from the moment it is sent until its answer arrives,
// however long after its caller stopped waiting.
struct PendingCall {
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false;
    glib::Variant reply;
    glib::Error error;
    std::string error_name;  // the D-Bus name of a remote error
    // Run on the call thread with the answer, before waiters see it.
    std::function<void(PendingCall&)> on_answer;
    // Set by a caller that stopped waiting; run with the answer instead of
    // handing it to anyone.
    std::function<void(PendingCall&)> late;
    bool abandoned = false;

    Result<glib::Variant> result();
};

// The shared connection to the system bus, and the thread on which every
// call's answer arrives. Both are made on first use (no thread exists before
// the first call: see TaskPool on why), and the connection is made again
// when the bus closed it (bus restarted, or our socket broke). Every call
// goes to one service (`service`, a name that outlives the link).
//
// A call thread the system refuses to start (out of threads) fails nothing
// at once: posted work waits for the next post to try again, and callers'
// waits end at their limits, as with a bus that is slow to answer.
class BusLink {
public:
    explicit BusLink(const char* service, ThreadLauncher launch = launch_detached_thread);
    ~BusLink();

    BusLink(const BusLink&) = delete;
    BusLink& operator=(const BusLink&) = delete;

    // The connection and the call thread, ahead of the first call.
    void prepare();

    Result<glib::Object<GDBusConnection>> acquire();

    // Sends one method call on `bus` without waiting. `parameters` may be
    // floating; it is consumed. The answer, whenever it comes, goes to the
    // call's on_answer and then to its waiter or its late handler.
    std::shared_ptr<PendingCall> send(glib::Object<GDBusConnection> bus, const std::string& path,
                                      const char* interface, const char* method, GVariant* parameters,
                                      const char* reply_type, std::function<void(PendingCall&)> on_answer = {});

    // Waits for `call`'s answer until `deadline`, or until the calling
    // thread's work gives it up; `late` then takes the answer when it comes.
    // `gave_up` tells the two apart: an error the service answered, or none yet.
    static Result<glib::Variant> wait(PendingCall& call, bluez::Clock::time_point deadline,
                                      std::function<void(PendingCall&)> late = {}, bool* gave_up = nullptr);

    // One method call, waited for at most `limit`.
    Result<glib::Variant> call(const std::string& path, const char* interface, const char* method,
                               GVariant* parameters, const char* reply_type, std::chrono::milliseconds limit);

    // Runs `work` on the call thread, after what was posted before it.
    void post(std::function<void()> work);

    // True on the call thread, which must never wait for an answer.
    bool on_call_thread() const;

private:
    // Drops `used` when a call on it found the connection gone, so the next
    // call connects afresh even before GIO has marked it closed.
    void forget(GDBusConnection* used);
    // Starts the call thread unless it runs already.
    void start_thread();

    const char* const service_;
    std::mutex mutex_;
    glib::Object<GDBusConnection> connection_;
    const glib::MainContext context_;
    const glib::MainLoop loop_;
    const ThreadLauncher launch_;
    std::mutex start_mutex_;
    std::atomic<bool> started_{false};
};

}  // namespace velto
