/*
 * Carries D-Bus method calls to one call thread and hands their answers back. send packs a call
 * into a job and posts it; GIO reports the answer on that same thread, which runs on_answer, marks
 * the call answered, then wakes the waiter in wait or runs the late handler. call adds connecting
 * and waiting, and drops a connection found gone so that acquire opens another. connection_ is
 * shared under mutex_, while each PendingCall has its own mutex.
 */
#include "platform/bluez/bus_link.h"

#include <utility>

#include "platform/bluez/bluez_error.h"

namespace velto {
namespace {

using bluez::Clock;
using bluez::wait_bounded;

// The D-Bus name of a remote error ("org.bluez.Error.InProgress"), or empty.
std::string remote_error_name(const GError* error) {
    // Errors raised locally, such as a closed connection, carry no D-Bus name and give an empty
    // string.
    if (error == nullptr || !g_dbus_error_is_remote_error(error)) return {};
    glib::Chars name(g_dbus_error_get_remote_error(error));
    return name ? name.get() : "";
}

}  // namespace

glib::Object<GDBusConnection> open_system_bus(glib::Error& error) {
    glib::Object<GDBusConnection> bus;
    // Read on every attempt, so a bus that moved is found again.
    glib::Chars address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, glib::out(error)));
    if (address) {
        // This opens a connection of our own instead of GIO's process-wide one. The message bus
        // flag makes GIO send the Hello call a bus expects first.
        bus.reset(g_dbus_connection_new_for_address_sync(
            address.get(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, glib::out(error)));
    }
    // A lost bus must end calls with an error, never the process.
    if (bus) g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    return bus;
}

// Valid only once the call is answered. The caller gets its own reference, so the call keeps its
// reply.
Result<glib::Variant> PendingCall::result() {
    if (reply) return glib::Variant(g_variant_ref(reply.get()));
    return bluez::error_from_call(error.get());
}

BusLink::BusLink(const char* service, ThreadLauncher launch)
    : service_(service),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_.get(), FALSE)),
      launch_(std::move(launch)) {}

// Without a running thread there is nothing to quit, and post would start one just to stop it.
BusLink::~BusLink() {
    // The thread keeps the loop of its own until it has left it.
    if (started_.load()) post([loop = loop_.get()] { g_main_loop_quit(loop); });
}

// A failed connect is dropped here, because the next call tries again through acquire and reports
// its own error.
void BusLink::prepare() {
    start_thread();
    (void)acquire();
}

Result<glib::Object<GDBusConnection>> BusLink::acquire() {
    {
        std::lock_guard lock(mutex_);
        if (connection_ && !g_dbus_connection_is_closed(connection_.get())) return glib::ref(connection_.get());
    }
    // Connecting can block on a stuck bus; other callers need not wait
    // behind it, so it happens outside the lock.
    glib::Error error;
    glib::Object<GDBusConnection> fresh = open_system_bus(error);
    if (!fresh) return bluez::error_from_connect(error.get());

    // The lock is released before `fresh` is destroyed, so a connection that lost the race is
    // closed outside it.
    std::lock_guard lock(mutex_);
    // Another caller may have connected meanwhile: share theirs.
    if (!connection_ || g_dbus_connection_is_closed(connection_.get())) connection_ = std::move(fresh);
    return glib::ref(connection_.get());
}

void BusLink::forget(GDBusConnection* used) {
    // Declared before the lock so that it is destroyed after it: the last reference may go here,
    // and that must not happen under mutex_.
    glib::Object<GDBusConnection> dropped;
    std::lock_guard lock(mutex_);
    // A connection another caller has already put in place stays, since only the one the failed
    // call used is dropped.
    if (connection_.get() == used) dropped = std::move(connection_);
}

std::shared_ptr<PendingCall> BusLink::send(glib::Object<GDBusConnection> bus, const std::string& path,
                                           const char* interface, const char* method, GVariant* parameters,
                                           const char* reply_type, std::function<void(PendingCall&)> on_answer) {
    auto pending = std::make_shared<PendingCall>();
    pending->on_answer = std::move(on_answer);
    struct Job {
        std::shared_ptr<PendingCall> pending;
        glib::Object<GDBusConnection> bus;
        const char* service;
        std::string path;
        const char* interface;
        const char* method;
        glib::Variant parameters;
        const GVariantType* reply_type;
    };
    // The job travels as a raw pointer through GIO's C callback, which takes ownership back and
    // frees it with its bus reference.
    auto* job = new Job{pending, std::move(bus), service_, path, interface, method, glib::sink(parameters),
                        reply_type ? G_VARIANT_TYPE(reply_type) : nullptr};
    // GIO delivers an answer to the thread-default context of the thread that made the call, so
    // the call has to start on the call thread.
    post([job] {
        GDBusConnection* connection = job->bus.get();
        // No GIO timeout: the callers keep their own limits, and an
        // answer after them still arrives here.
        g_dbus_connection_call(
            connection, job->service, job->path.c_str(), job->interface, job->method, job->parameters.get(),
            job->reply_type, G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Job> job(static_cast<Job*>(data));
                PendingCall& call = *job->pending;
                glib::Error error;
                // Null on failure, which includes a reply whose type does not match reply_type.
                glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, glib::out(error)));
                if (!reply) call.error_name = remote_error_name(error.get());
                call.reply = std::move(reply);
                call.error = std::move(error);
                // Runs without the call's mutex and before `answered` is set, so a waiter that
                // wakes finds its effects complete.
                if (call.on_answer) call.on_answer(call);
                std::function<void(PendingCall&)> late;
                {
                    // wait sets `abandoned` under this same mutex, so an answer goes either to the
                    // waiter or to the late handler, not both.
                    std::lock_guard lock(call.mutex);
                    call.answered = true;
                    if (call.abandoned) late = std::move(call.late);
                }
                call.changed.notify_all();
                // Called after the lock is released, so the handler may lock the call itself.
                if (late) late(call);
            },
            job);
    });
    return pending;
}

Result<glib::Variant> BusLink::wait(PendingCall& call, Clock::time_point deadline,
                                    std::function<void(PendingCall&)> late, bool* gave_up) {
    std::unique_lock lock(call.mutex);
    // On an early end the lock is still held from the last check of `answered`, so no answer can
    // slip in before `abandoned` is set.
    if (auto ended = wait_bounded(lock, call.changed, deadline, [&] { return call.answered; })) {
        call.abandoned = true;
        call.late = std::move(late);
        // Written only when the wait ends early, so the caller must start it at false.
        if (gave_up) *gave_up = true;
        return *ended;
    }
    lock.unlock();
    return call.result();
}

Result<glib::Variant> BusLink::call(const std::string& path, const char* interface, const char* method,
                                    GVariant* parameters, const char* reply_type, std::chrono::milliseconds limit) {
    // Set before connecting, so connecting uses up part of the limit: 2 s spent in acquire leaves
    // 23 s of a 25 s query.
    const auto deadline = Clock::now() + limit;
    // Owned from the start, so the parameters are released when acquire fails and the call returns
    // early.
    glib::Variant params = glib::sink(parameters);
    auto connection = acquire();
    if (!connection) return connection.error();
    GDBusConnection* bus = connection.value().get();
    auto pending = send(std::move(connection).value(), path, interface, method, params.release(), reply_type);
    auto reply = wait(*pending, deadline);
    if (reply) return reply;
    std::lock_guard lock(pending->mutex);
    // Without an answer there is no error to read, and a slow service is no sign of a lost bus, so
    // the connection stays.
    if (pending->answered) {
        const GError* error = pending->error.get();
        const bool lost = g_dbus_connection_is_closed(bus) || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
                          g_error_matches(error, G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE);
        if (lost) forget(bus);
    }
    return reply;
}

void BusLink::post(std::function<void()> work) {
    // Tried on every post, so a launch that failed earlier is repeated; until one succeeds, the
    // work stays queued in the context.
    start_thread();
    // On the call thread itself the work runs at once, inside post, instead of being queued.
    g_main_context_invoke_full(
        context_.get(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The running loop owns the context, so ownership identifies its thread.
bool BusLink::on_call_thread() const { return g_main_context_is_owner(context_.get()) != FALSE; }

void BusLink::start_thread() {
    if (started_.load()) return;
    std::lock_guard lock(start_mutex_);
    // Checked again under the lock, because another caller may have launched the thread since the
    // first check.
    if (started_.load()) return;
    struct Loop {
        glib::MainContext context;
        glib::MainLoop loop;
    };
    // The thread's own references, released with the work when it never runs.
    auto own = std::make_shared<Loop>(Loop{glib::MainContext(g_main_context_ref(context_.get())),
                                           glib::MainLoop(g_main_loop_ref(loop_.get()))});
    // Detached: the last reference to the link may go on that thread
    // itself, inside an answer's handler.
    const bool launched = launch_([own] {
                              // Must come before the loop runs: it makes this context the one
                              // where calls started on this thread get their answers.
                              g_main_context_push_thread_default(own->context.get());
                              g_main_loop_run(own->loop.get());
                              g_main_context_pop_thread_default(own->context.get());
                          }).ok();
    // A refused launch leaves this false, which lets the next post try again.
    started_.store(launched);
}

}  // namespace velto
