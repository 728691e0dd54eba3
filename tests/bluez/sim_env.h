#pragma once

// A simulated Bluetooth environment for one test: tools/sim-bluetooth
// started in control mode, plus a client of the mock for checking what
// BlueZ was asked to do. Every wait has a deadline.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

#include "glib/owned.h"
#include <sys/types.h>

namespace velto::testing {

using namespace std::chrono_literals;

inline constexpr const char* audio_source = "0000110a-0000-1000-8000-00805f9b34fb";

// Object path of a device the sim created with this address.
std::string device_path(const std::string& address);
// Address the sim gives the device at `index` of its list when none is given.
std::string sim_address(int index);
// Object path of the device at `index` of the sim's list (the default set
// first, with --with-defaults, then each --device in its order).
std::string sim_device(int index);

// The default set (--with-defaults), by name: "Pixel 8 Phone" (connected),
// "iPad Air", "MacBook Pro", "Bose QC45" (connected, no audio source), "Car
// Kit" (no audio source). It comes first in the sim's list, so its paths
// hold whatever the test adds; a name outside it ends the test program.
std::string default_device(std::string_view name);
// The device a test adds with its `n`th --device (from 0) after the default set.
std::string added_device(int n);

// The system bus address every test of this process uses. Set once in
// DBUS_SYSTEM_BUS_ADDRESS before any thread starts (see main).
const std::string& test_bus_address();
void prepare_test_bus_address();

class SimBluetooth {
public:
    // `args` are the sim's device options, e.g. {"--with-defaults", "--device", "X"}.
    explicit SimBluetooth(std::vector<std::string> args = {});
    ~SimBluetooth();
    SimBluetooth(const SimBluetooth&) = delete;
    SimBluetooth& operator=(const SimBluetooth&) = delete;

    bool started() const { return started_; }

    // Sends a control command (stop-bluez, start-bluez, freeze-bluez,
    // thaw-bluez, stop-bus, start-bus)
    // and returns the sim's answer line ("ok" on success).
    std::string control(const std::string& command);

    // Number of calls of `method` the mock recorded on object `path`, and the
    // first argument (a text) of each.
    std::vector<std::string> calls(const std::string& path, const std::string& method);
    // Polls calls() until it has at least `count` entries; false on timeout.
    bool wait_for_calls(const std::string& path, const std::string& method, std::size_t count,
                        std::chrono::milliseconds deadline = 10s);

    // Object paths the mock publishes, in its order.
    std::vector<std::string> object_paths();
    bool has_transport_for(const std::string& device);

    // Makes GetManagedObjects wait until the returned gate file exists;
    // the marker file appears when a call has arrived and is waiting.
    struct Stall {
        std::string marker;
        std::string gate;
        bool wait_until_reached(std::chrono::milliseconds deadline = 10s) const;
        void open() const;
    };
    Stall stall_get_managed_objects();

    // Another program (a desktop's Bluetooth settings) connects the device's
    // audio source profile; a test failure when BlueZ refuses.
    void connect_profile(const std::string& device);
    // Switches a device's ConnectProfile failure on ("" = off).
    void set_fail_connect(const std::string& device, const std::string& reason);
    // Whether a DisconnectProfile cancels a connect of the device under way
    // (the default); without, it answers NotConnected and the connect goes on.
    void set_cancels_connect(const std::string& device, bool cancels);

    // Holds back the answers to the next `count` calls of `method` on `path`
    // (-1: every call) until release(); the mock goes on serving the rest.
    // A ConnectProfile of a device whose connect is held answers InProgress,
    // one of a device whose disconnect is held Failed "br-connection-busy".
    void hold(const std::string& path, const std::string& method, int count = -1);
    void release(const std::string& path, const std::string& method);
    // Waits until `count` calls are held; false on timeout.
    bool wait_held(const std::string& path, const std::string& method, int count = 1,
                   std::chrono::milliseconds deadline = 10s);
    // Answers GetManagedObjects, ConnectProfile and DisconnectProfile after a
    // random delay in [min_ms, max_ms].
    void set_delays(unsigned min_ms, unsigned max_ms);
    // Devices whose Connected property is true, in the mock's order.
    std::vector<std::string> connected_devices();
    // The remote side ends a device's connection: "disconnect", "out-of-range"
    // or "profile" (tools/sim_bluez_template.py). True when a transport was there.
    bool drop(const std::string& device, const std::string& how);
    // The adapter ("hci0") is switched off, or goes away.
    void power_off(const std::string& adapter);
    void remove_adapter(const std::string& adapter);
    // Forgets the calls recorded so far, on every object.
    void clear_calls(const std::vector<std::string>& paths);

private:
    glib::Variant mock_call(const char* path, const char* interface, const char* method, GVariant* params,
                            const char* reply_type);
    std::string read_line(std::chrono::milliseconds deadline);

    pid_t pid_ = -1;
    int to_sim_ = -1;
    int from_sim_ = -1;
    std::string buffered_;
    bool started_ = false;
    glib::Object<GDBusConnection> client_;
    std::string scratch_dir_;
    int stalls_ = 0;
};

}  // namespace velto::testing
