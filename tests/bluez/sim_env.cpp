/*
 * Runs a mock BlueZ on a private D-Bus socket and lets tests steer and inspect it.
 * prepare_test_bus_address has to come first: it makes the temporary directory and points
 * DBUS_SYSTEM_BUS_ADDRESS at the socket, which the runtime and SimBluetooth then share.
 * SimBluetooth spawns the sim tool, waits for it to print its address, and afterwards uses two
 * channels: pipes for control commands, and its own D-Bus connection for calls to the mock.
 * Closing the input pipe shuts the sim down. A failed spawn or mock call is recorded as a test
 * failure, and the query methods then return empty or false.
 */
#include "sim_env.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/bluez/bluez_runtime.h"

#ifndef VELTO_SIM_BLUETOOTH
#error "VELTO_SIM_BLUETOOTH must name tools/sim-bluetooth"
#endif

namespace velto::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A function-local static is built on first use, so it is ready whichever file's start-up code
// asks first.
std::string& bus_dir() {
    static std::string dir;
    return dir;
}

std::string& bus_address() {
    static std::string address;
    return address;
}

// rmdir removes only an empty directory, so the socket file goes first. The stall files are
// removed by the SimBluetooth destructor.
void remove_bus_dir() {
    if (bus_dir().empty()) return;
    const std::string socket = bus_dir() + "/bus";
    std::remove(socket.c_str());
    ::rmdir(bus_dir().c_str());
}

bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

// Spreads the index over the last three bytes: 5 gives F0:5C:77:10:00:05, 300 gives
// F0:5C:77:10:01:2C and 65536 gives F0:5C:77:11:00:00. The fourth byte starts at 0x10, so it keeps
// two digits up to index 15728639.
std::string sim_address(int index) {
    char text[32];
    std::snprintf(text, sizeof text, "F0:5C:77:%02X:%02X:%02X", 0x10 + (index >> 16), (index >> 8) & 255,
                  index & 255);
    return text;
}

std::string sim_device(int index) { return device_path(sim_address(index)); }

namespace {

// tools/sim-bluetooth's DEFAULT_DEVICES, in its order.
constexpr std::string_view default_names[] = {"Pixel 8 Phone", "iPad Air", "MacBook Pro", "Bose QC45", "Car Kit"};
// Taken from the table, so added_device keeps counting from the right place when a default is
// added.
constexpr int default_count = static_cast<int>(std::size(default_names));

}  // namespace

// Aborts on an unknown name because file-level constants call this before any test runs, when no
// test failure could be reported.
std::string default_device(std::string_view name) {
    for (int i = 0; i < default_count; ++i) {
        if (default_names[i] == name) return sim_device(i);
    }
    std::fprintf(stderr, "no device \"%.*s\" in the sim's default set\n", static_cast<int>(name.size()), name.data());
    std::abort();
}

// Holds only for a sim started with --with-defaults, where added_device(0) is index 5. Without
// that option the given devices start at index 0, and sim_device is the one to use.
std::string added_device(int n) { return sim_device(default_count + n); }

// Turns F0:5C:77:10:00:00 into /org/bluez/hci0/dev_F0_5C_77_10_00_00, as D-Bus object paths allow
// no colon. The adapter is fixed to hci0.
std::string device_path(const std::string& address) {
    std::string path = "/org/bluez/hci0/dev_" + address;
    for (char& c : path) {
        if (c == ':') c = '_';
    }
    return path;
}

void prepare_test_bus_address() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/velto-bluez-test.XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (!dir) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    bus_dir() = dir;
    bus_address() = "unix:path=" + bus_dir() + "/bus";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_address().c_str(), 1);
    // Registered after bus_dir() was first used. Exit handlers and static destructors run in
    // reverse order, so the string still exists when the handler reads it.
    std::atexit(remove_bus_dir);
}

const std::string& test_bus_address() { return bus_address(); }

SimBluetooth::SimBluetooth(std::vector<std::string> args) {
    scratch_dir_ = bus_dir();
    std::vector<std::string> argv{VELTO_SIM_BLUETOOTH, "start", "--control", "--socket", bus_dir() + "/bus"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Holds pointers into the strings of argv, which must therefore stay unchanged until the
    // spawn. The closing null ends the list.
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);

    glib::Error error;
    GPid pid = 0;
    // The child is left unreaped so that the destructor can wait for it by pid. Standard error is
    // not piped, so the sim's messages reach the test's own output.
    if (!g_spawn_async_with_pipes(nullptr, raw.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                  &to_sim_, &from_sim_, nullptr, glib::out(error))) {
        ADD_FAILURE() << "cannot start the simulated Bluetooth environment: " << error->message;
        return;
    }
    pid_ = pid;
    // The printed address doubles as the ready signal. On a timeout or an early exit read_line
    // returns a marker text, which fails the comparison and leaves started_ false.
    const std::string address = read_line(30s);
    EXPECT_EQ(address, bus_address()) << "the sim did not come up";
    started_ = address == bus_address();
}

SimBluetooth::~SimBluetooth() {
    client_.reset();
    if (to_sim_ >= 0) ::close(to_sim_);  // end of input: the sim stops everything
    if (pid_ > 0) {
        const auto deadline = Clock::now() + 15s;
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the child still runs. The pid, or -1 on an error,
        // ends the loop.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ADD_FAILURE() << "the sim did not stop; killing it";
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    // Closed only after the sim has ended, so that anything it prints while stopping still has a
    // reader.
    if (from_sim_ >= 0) ::close(from_sim_);
    // Stalls are numbered from 1. Their files have to go or the directory could not be removed at
    // exit; removing one that was never created does no harm.
    for (int n = 1; n <= stalls_; ++n) {
        for (const char* suffix : {".reached", ".open"}) {
            std::remove((scratch_dir_ + "/stall-" + std::to_string(n) + suffix).c_str());
        }
    }
}

// Returns one line without its newline and keeps the rest for the next call: after reading
// "ab\ncd" it returns "ab" and holds "cd". The deadline covers the whole line, not each read.
// Timeout and end of input come back as marker texts, and a partial line stays buffered.
std::string SimBluetooth::read_line(std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    for (;;) {
        const auto newline = buffered_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return "<timeout>";
        pollfd p{from_sim_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        // A signal interrupted the wait; going round again recomputes the time left, so the
        // deadline does not stretch.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return "<timeout>";
        char chunk[512];
        const ssize_t n = ::read(from_sim_, chunk, sizeof chunk);
        if (n <= 0) return "<eof>";
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

// Expects one reply line per command, so a command must not contain a newline itself.
std::string SimBluetooth::control(const std::string& command) {
    if (!started_) return "<not started>";
    const std::string line = command + "\n";
    if (::write(to_sim_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "<write failed>";
    return read_line(30s);
}

glib::Variant SimBluetooth::mock_call(const char* path, const char* interface, const char* method,
                                      GVariant* params, const char* reply_type) {
    // Takes over the floating reference before any early return, so callers can pass
    // g_variant_new(...) directly and it is freed on each path. Null means no arguments.
    glib::Variant owned_params = glib::sink(params);
    // A connection whose bus has gone is dropped here and opened anew below.
    if (client_ && g_dbus_connection_is_closed(client_.get())) client_.reset();
    glib::Error error;
    if (!client_) {
        client_.reset(g_dbus_connection_new_for_address_sync(
            bus_address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, glib::out(error)));
        if (!client_) {
            ADD_FAILURE() << "cannot reach the test bus: " << error->message;
            return nullptr;
        }
        // Keeps a closing bus, as when the sim stops, from ending the test process.
        g_dbus_connection_set_exit_on_close(client_.get(), FALSE);
    }
    // Blocks for at most ten seconds. A reply of another type than reply_type counts as an error
    // too, so a non-null reply can be unpacked without checking its type.
    glib::Variant reply(g_dbus_connection_call_sync(client_.get(), "org.bluez", path, interface, method,
                                                    owned_params.get(),
                                                    reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, glib::out(error)));
    if (!reply) ADD_FAILURE() << "mock call " << method << " on " << path << " failed: " << error->message;
    return reply;
}

// Gives one entry per logged call, holding its first argument. A call without arguments, or whose
// first is no string, gives an empty entry, so the size is still the number of calls.
std::vector<std::string> SimBluetooth::calls(const std::string& path, const std::string& method) {
    std::vector<std::string> out;
    glib::Variant reply = mock_call(path.c_str(), "org.freedesktop.DBus.Mock", "GetMethodCalls",
                                    g_variant_new("(s)", method.c_str()), "(a(tav))");
    if (!reply) return out;
    glib::Variant list(g_variant_get_child_value(reply.get(), 0));
    GVariantIter iter;
    g_variant_iter_init(&iter, list.get());
    GVariant* raw = nullptr;
    while ((raw = g_variant_iter_next_value(&iter)) != nullptr) {
        glib::Variant call(raw);
        glib::Variant args(g_variant_get_child_value(call.get(), 1));
        std::string first;
        if (g_variant_n_children(args.get()) > 0) {
            // Each argument is boxed in a variant, which must be opened before the string type can
            // be tested.
            glib::Variant boxed(g_variant_get_child_value(args.get(), 0));
            glib::Variant arg(g_variant_get_variant(boxed.get()));
            if (g_variant_is_of_type(arg.get(), G_VARIANT_TYPE_STRING)) first = g_variant_get_string(arg.get(), nullptr);
        }
        out.push_back(first);
    }
    return out;
}

// Waits for at least count calls, so a test that needs an exact number compares calls()
// afterwards. The log is read before the clock, so a count already reached succeeds even with a
// zero deadline.
bool SimBluetooth::wait_for_calls(const std::string& path, const std::string& method, std::size_t count,
                                  std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    while (calls(path, method).size() < count) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::vector<std::string> SimBluetooth::object_paths() {
    std::vector<std::string> out;
    glib::Variant reply = mock_call("/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr,
                                    "(a{oa{sa{sv}}})");
    if (!reply) return out;
    glib::Variant all(g_variant_get_child_value(reply.get(), 0));
    GVariantIter iter;
    g_variant_iter_init(&iter, all.get());
    const gchar* path = nullptr;
    GVariant* interfaces = nullptr;
    // The path is borrowed from the reply and copied below, while the interfaces value arrives as
    // a new reference on each round, which owned releases.
    while (g_variant_iter_next(&iter, "{&o@a{sa{sv}}}", &path, &interfaces)) {
        glib::Variant owned(interfaces);
        out.emplace_back(path);
    }
    return out;
}

bool SimBluetooth::has_transport_for(const std::string& device) {
    const std::string transport = device + "/sep1/fd0";
    for (const auto& path : object_paths()) {
        if (path == transport) return true;
    }
    return false;
}

// Replaces GetManagedObjects with a version that creates the marker file on entry and then waits
// for the gate file. object_paths and has_transport_for use the same method, so they stall too
// until open() is called.
SimBluetooth::Stall SimBluetooth::stall_get_managed_objects() {
    const int n = ++stalls_;
    Stall stall{scratch_dir_ + "/stall-" + std::to_string(n) + ".reached",
                scratch_dir_ + "/stall-" + std::to_string(n) + ".open"};
    // A file left under this name would report an arrival too early or let the call straight
    // through, so both go before the method is installed.
    std::remove(stall.marker.c_str());
    std::remove(stall.gate.c_str());
    // Runs in the mock; bounded, so a failed test cannot leave it hanging.
    const std::string code =
        "import os, time\n"
        "open('" + stall.marker + "', 'w').close()\n"
        "end = time.time() + 30\n"
        "while not os.path.exists('" + stall.gate + "') and time.time() < end:\n"
        "    time.sleep(0.01)\n"
        "ret = {dbus.ObjectPath(k): objects[k].props for k in objects.keys() if k != '/'}\n";
    mock_call("/", "org.freedesktop.DBus.Mock", "AddMethod",
              g_variant_new("(sssss)", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", "",
                            "a{oa{sa{sv}}}", code.c_str()),
              nullptr);
    return stall;
}

// The marker stays once created, so this tells that a call has arrived at some time, not that one
// is waiting now.
bool SimBluetooth::Stall::wait_until_reached(std::chrono::milliseconds deadline) const {
    const auto end = Clock::now() + deadline;
    while (!file_exists(marker)) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Only the file's existence counts. It stays in place, so later calls pass without waiting.
void SimBluetooth::Stall::open() const { std::ofstream(gate).put('\n'); }

// The o in the format stands for an object path, so device must be well formed, as device_path
// makes it; GLib does not accept other text there.
void SimBluetooth::set_fail_connect(const std::string& device, const std::string& reason) {
    mock_call("/", "org.bluez.Mock", "SetFailConnect", g_variant_new("(os)", device.c_str(), reason.c_str()), nullptr);
}

// Sent over the test's own connection, so the mock sees a client other than the runtime.
void SimBluetooth::connect_profile(const std::string& device) {
    mock_call(device.c_str(), "org.bluez.Device1", "ConnectProfile", g_variant_new("(s)", audio_source_uuid), nullptr);
}

void SimBluetooth::set_cancels_connect(const std::string& device, bool cancels) {
    mock_call("/", "org.bluez.Mock", "SetCancelsConnect", g_variant_new("(ob)", device.c_str(), cancels), nullptr);
}

void SimBluetooth::hold(const std::string& path, const std::string& method, int count) {
    mock_call("/", "org.bluez.Mock", "Hold", g_variant_new("(osi)", path.c_str(), method.c_str(), count), nullptr);
}

void SimBluetooth::release(const std::string& path, const std::string& method) {
    mock_call("/", "org.bluez.Mock", "Release", g_variant_new("(os)", path.c_str(), method.c_str()), nullptr);
}

// The count is tested before the clock, so one reached right at the deadline still succeeds. A
// failed call ends the wait at once instead of being repeated.
bool SimBluetooth::wait_held(const std::string& path, const std::string& method, int count,
                             std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    for (;;) {
        glib::Variant reply = mock_call("/", "org.bluez.Mock", "Held",
                                        g_variant_new("(os)", path.c_str(), method.c_str()), "(i)");
        gint32 held = 0;
        if (reply) g_variant_get(reply.get(), "(i)", &held);
        if (held >= count) return true;
        if (!reply || Clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
}

void SimBluetooth::set_delays(unsigned min_ms, unsigned max_ms) {
    mock_call("/", "org.bluez.Mock", "SetDelays", g_variant_new("(uu)", min_ms, max_ms), nullptr);
}

// An empty result means either no connected device or a failed call; the latter has also been
// recorded as a test failure.
std::vector<std::string> SimBluetooth::connected_devices() {
    std::vector<std::string> out;
    glib::Variant reply = mock_call("/", "org.bluez.Mock", "ConnectedDevices", nullptr, "(ao)");
    if (!reply) return out;
    glib::Variant paths(g_variant_get_child_value(reply.get(), 0));
    GVariantIter iter;
    g_variant_iter_init(&iter, paths.get());
    const gchar* path = nullptr;
    while (g_variant_iter_next(&iter, "&o", &path)) out.emplace_back(path);
    return out;
}

bool SimBluetooth::drop(const std::string& device, const std::string& how) {
    glib::Variant reply =
        mock_call("/", "org.bluez.Mock", "Drop", g_variant_new("(os)", device.c_str(), how.c_str()), "(b)");
    // GLib writes a full int for b, so the target has to be a gboolean; a C++ bool would be too
    // small.
    gboolean had = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &had);
    return had != FALSE;
}

void SimBluetooth::power_off(const std::string& adapter) {
    mock_call("/", "org.bluez.Mock", "PowerOff", g_variant_new("(s)", adapter.c_str()), nullptr);
}

void SimBluetooth::remove_adapter(const std::string& adapter) {
    mock_call("/", "org.bluez.Mock", "RemoveAdapter", g_variant_new("(s)", adapter.c_str()), nullptr);
}

// The log belongs to each object, so every path is cleared on its own, and later counts from
// calls() and wait_for_calls start again at zero for those paths.
void SimBluetooth::clear_calls(const std::vector<std::string>& paths) {
    for (const auto& path : paths) mock_call(path.c_str(), "org.freedesktop.DBus.Mock", "ClearCalls", nullptr, nullptr);
}

}  // namespace velto::testing
