#pragma once

// The device runtime on Linux: BlueZ over the system D-Bus (GIO's GDBus).
//
//   Bluetooth device selector      paired org.bluez.Device1 objects
//   playback-connection selector   ... whose UUIDs hold the Audio Source UUID
//   find_all                       one GetManagedObjects, filtered, BlueZ's order
//   record id / name               object path / Alias
//   connection status              the device's Connected property (from the
//                                  enumeration's GetManagedObjects when asked
//                                  through its collection)
//   playback connection start      Device1.ConnectProfile(Audio Source UUID);
//                                  AlreadyConnected / InProgress count as started
//   state                          opened while a MediaTransport1 of the device exists
//   last reference released        Device1.DisconnectProfile, when the last started
//                                  connection object of that device goes
//
// Calls are synchronous on the calling thread; no main loop is needed. The
// bus connection is shared and made again after the bus or BlueZ went away.
// The bus address comes from DBUS_SYSTEM_BUS_ADDRESS when set (read by GIO).

#include <memory>
#include <string>

#include "platform/device_runtime.h"

namespace velto {

inline constexpr const char* audio_source_uuid = "0000110a-0000-1000-8000-00805f9b34fb";

class BusLink;
class ProfileLinks;

class BluezRuntime final : public DeviceRuntime {
public:
    // Selector texts this runtime hands out and understands.
    static constexpr const char* paired_selector = "bluez:paired";
    static constexpr const char* playback_selector = "bluez:paired+audio-source";

    BluezRuntime();
    ~BluezRuntime() override;

    Result<std::string> bluetooth_device_selector() override;
    Result<std::string> playback_device_selector() override;
    Result<std::shared_ptr<DeviceCollection>> find_all(const std::string& selector) override;
    Result<DeviceRecord> create_from_id(const std::string& id) override;
    Result<BluetoothConnectionStatus> bluetooth_connection_status(const std::string& id) override;
    Result<std::shared_ptr<PlaybackConnection>> try_create_playback_connection(const std::string& id) override;

private:
    std::shared_ptr<BusLink> bus_;
    std::shared_ptr<ProfileLinks> links_;
};

std::shared_ptr<DeviceRuntime> make_bluez_runtime();

}  // namespace velto
