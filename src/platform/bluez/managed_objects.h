// BlueZ's objects as one GetManagedObjects answer gives them: the walk that
// every listing makes, kept apart so it can be measured and tested on a
// made-up answer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glib.h>

namespace velto::bluez {

// One org.bluez.Device1 object.
struct DeviceObject {
    std::string path;
    std::optional<std::string> alias;
    bool paired = false;
    bool connected = false;
    bool audio_source = false;  // its UUIDs hold the Audio Source UUID
};

// The objects velto reads. Not copyable: the index points into `devices`.
struct ManagedObjects {
    ManagedObjects() = default;
    ManagedObjects(const ManagedObjects&) = delete;
    ManagedObjects& operator=(const ManagedObjects&) = delete;
    ManagedObjects(ManagedObjects&&) = default;
    ManagedObjects& operator=(ManagedObjects&&) = default;

    std::vector<DeviceObject> devices;  // in BlueZ's order
    std::unordered_map<std::string_view, std::size_t> device_index;  // path -> index in `devices`
};

// What a walk reads of each Device1 object besides its path, Alias, Paired
// and Connected. A listing of paired devices never asks whether they are
// audio sources: what is not asked for stays unread (the field keeps its
// default), which spares the walk most of its cost.
struct Reading {
    bool audio_sources = true;  // the UUIDs (DeviceObject::audio_source)
};

// Reads an answer of type (a{oa{sa{sv}}}). A property of another type than
// BlueZ gives it is ignored, as is every interface velto does not read.
ManagedObjects read_managed_objects(GVariant* reply, Reading what = {});

}  // namespace velto::bluez
