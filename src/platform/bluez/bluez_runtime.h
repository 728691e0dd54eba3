#pragma once

// The device runtime on Linux: BlueZ over the system D-Bus (GIO's GDBus).
//
//   Bluetooth device selector      paired org.bluez.Device1 objects
//   playback-connection selector   ... whose UUIDs hold the Audio Source UUID
//   find_all                       one GetManagedObjects, filtered, BlueZ's order
//   record id / name               object path / Alias
//   connection status              the device's Connected property, from the
//                                  enumeration's GetManagedObjects
//   playback connection start      Device1.ConnectProfile(Audio Source UUID);
//                                  AlreadyConnected / InProgress count as started
//   last reference released        Device1.DisconnectProfile, when the last started
//                                  connection object of that device goes
//
// Calls block the calling thread until BlueZ answers, the call's limit
// passes, or the thread's work gives the answer up (core/give_up.h); no main
// loop is needed on the caller's side. BlueZ's answer is awaited on the
// runtime's own thread even after the caller stopped waiting: a profile
// that connects after its caller gave up is disconnected again at once, and
// a device counts as disconnecting until BlueZ has answered the disconnect.
// The bus connection is shared and made again after the bus or BlueZ went
// away. The bus address comes from DBUS_SYSTEM_BUS_ADDRESS when set (read by
// GIO).

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "core/thread_launch.h"
#include "platform/device_runtime.h"

namespace velto {

inline constexpr const char* audio_source_uuid = "0000110a-0000-1000-8000-00805f9b34fb";

class BusLink;
class ExitGuard;
class ProfileLinks;

// How long a caller waits for BlueZ's answer. Tests shorten them, so that a
// late answer needs no minute of waiting.
struct BluezLimits {
    // GIO's default for queries.
    std::chrono::milliseconds query{25'000};
    // Connecting a profile pages the remote device, which BlueZ itself gives
    // up on well within a minute.
    std::chrono::milliseconds connect{60'000};
    std::chrono::milliseconds disconnect{10'000};
};

class BluezRuntime final : public DeviceRuntime {
public:
    // Selector texts this runtime hands out and understands.
    static constexpr const char* paired_selector = "bluez:paired";
    static constexpr const char* playback_selector = "bluez:paired+audio-source";

    // With a `guard`, it is told of every device velto has a link for.
    // `launch` starts the thread answers arrive on.
    explicit BluezRuntime(BluezLimits limits = {}, std::shared_ptr<ExitGuard> guard = nullptr,
                          ThreadLauncher launch = launch_detached_thread);
    ~BluezRuntime() override;

    // No connect begins from now on; a device with a connect under way gets
    // a DisconnectProfile now, which BlueZ's answer to the connect cannot
    // outrun unnoticed (a profile it still connects is disconnected then).
    void end_connects() override;
    // Waits until velto holds no profile and has no connect or disconnect
    // waiting for BlueZ's answer, at most `bound`.
    bool settle(std::chrono::milliseconds bound) override;
    // Waits until no connect or disconnect waits for BlueZ's answer (a
    // profile may still be held), at most `bound`.
    bool wait_quiet(std::chrono::milliseconds bound);
    // Devices whose profile velto holds, or has a connect or disconnect
    // under way for.
    std::size_t profile_links() const;
    // Connects held back until a disconnect of their device is answered.
    std::size_t connects_held_back() const;

    Result<std::string> bluetooth_device_selector() override;
    Result<std::string> playback_device_selector() override;
    Result<std::shared_ptr<DeviceCollection>> find_all(const std::string& selector) override;
    Result<DeviceRecord> create_from_id(const std::string& id) override;
    Result<std::shared_ptr<PlaybackConnection>> try_create_playback_connection(const std::string& id) override;
    // Connects to the system bus and starts the thread answers arrive on.
    void prepare() override;

private:
    BluezLimits limits_;
    std::shared_ptr<BusLink> bus_;
    std::shared_ptr<ExitGuard> guard_;
    std::shared_ptr<ProfileLinks> links_;
};

std::shared_ptr<DeviceRuntime> make_bluez_runtime(BluezLimits limits = {}, std::shared_ptr<ExitGuard> guard = nullptr,
                                                  ThreadLauncher launch = launch_detached_thread);

}  // namespace velto
