#include "platform/bluez/managed_objects.h"

#include <cstring>

#include "glib/owned.h"
#include "platform/bluez/bluez_runtime.h"

namespace velto::bluez {
namespace {

// The answer is walked by child index, not with g_variant_iter_next and a
// format string: parsing the format for every entry cost more than all the
// rest of the walk.

const char* key_of(GVariant* entry, glib::Variant& key) {
    key.reset(g_variant_get_child_value(entry, 0));
    return g_variant_get_string(key.get(), nullptr);
}

bool has_uuid(GVariant* uuids, const char* uuid) {
    const gsize count = g_variant_n_children(uuids);
    for (gsize i = 0; i < count; ++i) {
        glib::Variant entry(g_variant_get_child_value(uuids, i));
        if (g_ascii_strcasecmp(g_variant_get_string(entry.get(), nullptr), uuid) == 0) return true;
    }
    return false;
}

enum class Wanted { none, alias, paired, connected, uuids };

Wanted wanted(const char* name) {
    switch (name[0]) {
    case 'A': return std::strcmp(name, "Alias") == 0 ? Wanted::alias : Wanted::none;
    case 'P': return std::strcmp(name, "Paired") == 0 ? Wanted::paired : Wanted::none;
    case 'C': return std::strcmp(name, "Connected") == 0 ? Wanted::connected : Wanted::none;
    case 'U': return std::strcmp(name, "UUIDs") == 0 ? Wanted::uuids : Wanted::none;
    default: return Wanted::none;
    }
}

void read_device(GVariant* properties, DeviceObject& device) {
    const gsize count = g_variant_n_children(properties);
    glib::Variant key;
    for (gsize i = 0; i < count; ++i) {
        glib::Variant entry(g_variant_get_child_value(properties, i));
        // Only four names matter: the value of any other is never unpacked.
        const Wanted which = wanted(key_of(entry.get(), key));
        if (which == Wanted::none) continue;
        glib::Variant boxed(g_variant_get_child_value(entry.get(), 1));
        glib::Variant value(g_variant_get_variant(boxed.get()));
        const GVariantType* type = g_variant_get_type(value.get());
        switch (which) {
        case Wanted::alias:
            if (g_variant_type_equal(type, G_VARIANT_TYPE_STRING)) device.alias = g_variant_get_string(value.get(), nullptr);
            break;
        case Wanted::paired:
            if (g_variant_type_equal(type, G_VARIANT_TYPE_BOOLEAN)) device.paired = g_variant_get_boolean(value.get());
            break;
        case Wanted::connected:
            if (g_variant_type_equal(type, G_VARIANT_TYPE_BOOLEAN)) device.connected = g_variant_get_boolean(value.get());
            break;
        case Wanted::uuids:
            if (g_variant_type_equal(type, G_VARIANT_TYPE_STRING_ARRAY)) {
                device.audio_source = has_uuid(value.get(), audio_source_uuid);
            }
            break;
        case Wanted::none:
            break;
        }
    }
}

// The Device property of a MediaTransport1, when it is an object path.
void read_transport(GVariant* properties, std::vector<std::string>& devices) {
    glib::Variant device(g_variant_lookup_value(properties, "Device", G_VARIANT_TYPE_OBJECT_PATH));
    if (device) devices.emplace_back(g_variant_get_string(device.get(), nullptr));
}

}  // namespace

ManagedObjects read_managed_objects(GVariant* reply) {
    ManagedObjects objects;
    glib::Variant all(g_variant_get_child_value(reply, 0));
    const gsize count = g_variant_n_children(all.get());
    objects.devices.reserve(count);

    glib::Variant path, interface;
    for (gsize i = 0; i < count; ++i) {
        glib::Variant object(g_variant_get_child_value(all.get(), i));
        glib::Variant interfaces(g_variant_get_child_value(object.get(), 1));
        const gsize interface_count = g_variant_n_children(interfaces.get());
        for (gsize j = 0; j < interface_count; ++j) {
            glib::Variant entry(g_variant_get_child_value(interfaces.get(), j));
            const char* name = key_of(entry.get(), interface);
            if (std::strncmp(name, "org.bluez.", 10) != 0) continue;
            const char* rest = name + 10;
            const bool is_device = std::strcmp(rest, "Device1") == 0;
            if (!is_device && std::strcmp(rest, "MediaTransport1") != 0) continue;
            glib::Variant properties(g_variant_get_child_value(entry.get(), 1));
            if (is_device) {
                DeviceObject& device = objects.devices.emplace_back();
                device.path = key_of(object.get(), path);
                read_device(properties.get(), device);
            } else {
                read_transport(properties.get(), objects.transport_devices);
            }
        }
    }
    // Built once the vector no longer grows, as the keys point into it.
    objects.device_index.reserve(objects.devices.size());
    for (std::size_t i = 0; i < objects.devices.size(); ++i) objects.device_index.emplace(objects.devices[i].path, i);
    return objects;
}

}  // namespace velto::bluez
