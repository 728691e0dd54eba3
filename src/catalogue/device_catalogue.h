#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalogue/device_kind.h"
#include "core/command_reply.h"
#include "platform/device_runtime.h"

namespace velto {

// One listed device as the page receives it.
struct DeviceEntry {
    std::string id;
    std::string name;
    DeviceKind type;
    bool connected = false;
    std::optional<std::uint8_t> battery;  // never known here
    std::optional<std::string> ip;        // never known here
};

// {"id","name","type","connected","battery","ip"}, in that order.
Json to_json(const DeviceEntry& entry);
Json to_json(const std::vector<DeviceEntry>& entries);

// Walks the paired Bluetooth devices in the system's order and keeps those
// whose names classify. Fails only when the enumeration itself fails; a
// failure of one element's reads or lookup is absorbed.
Result<std::vector<DeviceEntry>> collect_device_entries(DeviceRuntime& runtime);

// The command: the JSON array, or the failure text.
CommandReply list_bluetooth_devices(DeviceRuntime& runtime);

}  // namespace velto
