#include "platform/bluez/managed_objects.h"

#include <cstring>
#include <string>

#include "glib/owned.h"
#include "platform/bluez/bluez_runtime.h"

namespace velto::bluez {
namespace {

// The answer is walked by child index, not with g_variant_iter_next and a
// format string: parsing the format for every entry cost more than all the
// rest of the walk. What the walk costs now is mostly memory: GDBus has just
// built the answer as a tree of small blocks (some 14 kB for each device
// the mock gives), and every child GLib hands out is locked and
// reference-counted, so each new block read waits for the one before. The
// walk therefore touches as few blocks as it can.

// The key of a dictionary entry, read as bytes. A key's serialised bytes are
// its text and a NUL: equal to a name's text and NUL, they are that valid
// string in either GVariant form, so no g_variant_get_string (type checks,
// validation) is needed to compare, and the size alone rules out most names
// without reading their text at all.
class Key {
public:
    void read(GVariant* entry) {
        variant_.reset(g_variant_get_child_value(entry, 0));
        size_ = g_variant_get_size(variant_.get());
        data_ = nullptr;
    }
    template <std::size_t Size>
    bool is(const char (&text)[Size]) {
        if (size_ != Size) return false;
        if (data_ == nullptr) data_ = g_variant_get_data(variant_.get());
        return data_ != nullptr && std::memcmp(data_, text, Size) == 0;
    }

private:
    glib::Variant variant_;
    std::size_t size_ = 0;
    const void* data_ = nullptr;
};

// The Audio Source UUID in any case of its letters, then the NUL (so also a
// valid string).
bool is_audio_source(GVariant* text) {
    constexpr std::size_t size = std::char_traits<char>::length(audio_source_uuid) + 1;
    if (g_variant_get_size(text) != size) return false;
    const auto* data = static_cast<const char*>(g_variant_get_data(text));
    return data != nullptr && data[size - 1] == '\0' && g_ascii_strncasecmp(data, audio_source_uuid, size - 1) == 0;
}

bool has_audio_source(GVariant* uuids) {
    const gsize count = g_variant_n_children(uuids);
    for (gsize i = 0; i < count; ++i) {
        glib::Variant entry(g_variant_get_child_value(uuids, i));
        if (is_audio_source(entry.get())) return true;
    }
    return false;
}

enum Wanted : unsigned { none = 0, alias = 1, paired = 2, connected = 4, uuids = 8, all = 15 };

Wanted wanted(Key& key) {
    if (key.is("Alias")) return alias;
    if (key.is("Paired")) return paired;
    if (key.is("Connected")) return connected;
    if (key.is("UUIDs")) return uuids;
    return none;
}

// Reads the value when it has the type BlueZ gives the property.
bool read_property(Wanted which, GVariant* value, DeviceObject& device) {
    const GVariantType* type = g_variant_get_type(value);
    switch (which) {
    case alias:
        if (!g_variant_type_equal(type, G_VARIANT_TYPE_STRING)) return false;
        device.alias = g_variant_get_string(value, nullptr);
        return true;
    case paired:
    case connected:
        if (!g_variant_type_equal(type, G_VARIANT_TYPE_BOOLEAN)) return false;
        (which == paired ? device.paired : device.connected) = g_variant_get_boolean(value);
        return true;
    case uuids:
        if (!g_variant_type_equal(type, G_VARIANT_TYPE_STRING_ARRAY)) return false;
        device.audio_source = has_audio_source(value);
        return true;
    default:
        return false;
    }
}

// Of a name given more than once, the last entry of the right type counts.
// Read from the end, the walk can stop once it has all the names it wants:
// the entries before them are never touched.
void read_device(GVariant* properties, bool audio_source, DeviceObject& device) {
    unsigned found = audio_source ? none : uuids;  // what is not asked for counts as found
    Key key;
    for (gsize i = g_variant_n_children(properties); i > 0 && found != all; --i) {
        glib::Variant entry(g_variant_get_child_value(properties, i - 1));
        key.read(entry.get());
        // Only four names matter: the value of any other is never unpacked.
        const Wanted which = wanted(key);
        if ((which & ~found) == none) continue;
        glib::Variant boxed(g_variant_get_child_value(entry.get(), 1));
        glib::Variant value(g_variant_get_variant(boxed.get()));
        if (read_property(which, value.get(), device)) found |= which;
    }
}

}  // namespace

ManagedObjects read_managed_objects(GVariant* reply, Reading what) {
    ManagedObjects objects;
    glib::Variant all(g_variant_get_child_value(reply, 0));
    const gsize count = g_variant_n_children(all.get());
    objects.devices.reserve(count);

    Key interface;
    for (gsize i = 0; i < count; ++i) {
        glib::Variant object(g_variant_get_child_value(all.get(), i));
        glib::Variant interfaces(g_variant_get_child_value(object.get(), 1));
        const gsize interface_count = g_variant_n_children(interfaces.get());
        for (gsize j = 0; j < interface_count; ++j) {
            glib::Variant entry(g_variant_get_child_value(interfaces.get(), j));
            interface.read(entry.get());
            if (!interface.is("org.bluez.Device1")) continue;
            glib::Variant properties(g_variant_get_child_value(entry.get(), 1));
            DeviceObject& device = objects.devices.emplace_back();
            glib::Variant path(g_variant_get_child_value(object.get(), 0));
            gsize length = 0;
            const char* text = g_variant_get_string(path.get(), &length);
            device.path.assign(text, length);
            read_device(properties.get(), what.audio_sources, device);
        }
    }
    // Built once the vector no longer grows, as the keys point into it.
    objects.device_index.reserve(objects.devices.size());
    for (std::size_t i = 0; i < objects.devices.size(); ++i) objects.device_index.emplace(objects.devices[i].path, i);
    return objects;
}

}  // namespace velto::bluez
