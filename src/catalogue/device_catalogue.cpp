/*
 * Lists the Bluetooth devices whose names classify and renders them as JSON for the page. The
 * runtime supplies a selector, the selector an enumeration, and the enumeration is read by index.
 * An error in the first two steps ends the listing and becomes the command's failure text.
 */
#include "catalogue/device_catalogue.h"

namespace velto {

Json to_json(const DeviceEntry& entry) {
    Json object = Json::object();
    object["id"] = entry.id;
    object["name"] = entry.name;
    object["type"] = device_kind_text(entry.type);
    object["connected"] = entry.connected;
    // An absent value is written as null, so the key is present in every object.
    object["battery"] = entry.battery ? Json(*entry.battery) : Json(nullptr);
    object["ip"] = entry.ip ? Json(*entry.ip) : Json(nullptr);
    return object;
}

Json to_json(const std::vector<DeviceEntry>& entries) {
    Json array = Json::array();
    for (const auto& entry : entries) array.push_back(to_json(entry));
    return array;
}

Result<std::vector<DeviceEntry>> collect_device_entries(DeviceRuntime& runtime) {
    auto selector = runtime.bluetooth_device_selector();
    if (!selector) return selector.error();
    auto devices = runtime.find_all(selector.value());
    if (!devices) return devices.error();

    std::vector<DeviceEntry> entries;
    // No count is asked for; the first index without a record ends the walk.
    for (std::size_t index = 0;; ++index) {
        std::optional<DeviceRecord> record = devices.value()->get_at(index);
        if (!record) break;

        // An unreadable id or name becomes empty text, and an empty name has no kind, so that
        // device is skipped below.
        std::string id = record->id.value_or({});
        std::string name = record->name.value_or({});
        const auto kind = device_kind_for_name(name);
        if (!kind) continue;  // not a phone, tablet or computer: no lookup needed

        // From the enumeration's own snapshot where the runtime has one.
        const auto status = devices.value()->bluetooth_connection_status(id);
        // A failed status lookup counts as not connected, and the device stays in the list.
        const bool connected = status.ok() && status.value() == BluetoothConnectionStatus::connected;
        entries.push_back(DeviceEntry{std::move(id), std::move(name), *kind, connected, {}, {}});
    }
    return entries;
}

CommandReply list_bluetooth_devices(DeviceRuntime& runtime) {
    auto entries = collect_device_entries(runtime);
    if (!entries) return CommandReply::failure(entries.error().text());
    return CommandReply::ok(to_json(entries.value()));
}

}  // namespace velto
