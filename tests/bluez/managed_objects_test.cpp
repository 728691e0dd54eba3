// The walk of a GetManagedObjects answer into the snapshot a listing reads,
// on made-up answers: in the tree form GDBus builds and in serialised form.

#include <gtest/gtest.h>

#include <string>

#include "glib/owned.h"
#include "platform/bluez/managed_objects.h"

namespace velto::bluez {
namespace {

// Written in lower case and 36 characters long. The near misses below are cut from it: its first
// 35 characters alone, or all 36 with an "x" behind them, must not match.
constexpr const char* audio = "0000110a-0000-1000-8000-00805f9b34fb";

// Both forms of the same answer: as parsed (a tree of values) and as bytes.
std::vector<glib::Variant> answers(const std::string& text) {
    // On a text that does not parse, GLib returns null and fills in the error, whose message the
    // EXPECT below then prints.
    glib::Error error;
    glib::Variant tree = glib::sink(
        g_variant_parse(G_VARIANT_TYPE("(a{oa{sa{sv}}})"), text.c_str(), nullptr, nullptr, glib::out(error)));
    // An ASSERT macro returns without a value, so it cannot stand in a function that returns a
    // vector. EXPECT records the failure, and the empty vector returned next makes the caller's
    // loop run zero times.
    EXPECT_TRUE(tree) << (error ? error->message : "");
    if (!tree) return {};
    glib::Bytes bytes(g_variant_get_data_as_bytes(tree.get()));
    // FALSE tells GLib not to assume that the bytes are in normal form. The new value takes its
    // own reference on them, so `bytes` may go out of scope when the function returns.
    glib::Variant serialised = glib::sink(g_variant_new_from_bytes(G_VARIANT_TYPE("(a{oa{sa{sv}}})"), bytes.get(), FALSE));
    std::vector<glib::Variant> out;
    out.push_back(std::move(tree));
    out.push_back(std::move(serialised));
    return out;
}

// The devices stand as B, then A, so a walk that sorted by path would fail. The adapter also has
// an Alias, and the transport names a device, yet neither may add an entry: four objects give two
// devices.
TEST(ManagedObjectsTest, ReadsDevicesInOrder) {
    // The comma before the closing parenthesis makes the text a tuple of one element. An empty
    // dictionary has no entries to infer its type from, hence the @a{sv} in front of it.
    const std::string text = std::string("({") +
        "objectpath '/org/bluez/hci0': {'org.bluez.Adapter1': {'Alias': <'pc'>, 'Powered': <true>}}, "
        "objectpath '/org/bluez/hci0/dev_B': {'org.freedesktop.DBus.Introspectable': @a{sv} {}, "
        "  'org.bluez.Device1': {'Address': <'B'>, 'Alias': <'Phone B'>, 'Paired': <true>, 'Connected': <true>, "
        "    'UUIDs': <['00001108-0000-1000-8000-00805f9b34fb', '0000110A-0000-1000-8000-00805F9B34FB']>, "
        "    'RSSI': <int16 -40>}}, "
        "objectpath '/org/bluez/hci0/dev_A': {'org.bluez.Device1': {'Alias': <'Laptop A'>, 'Paired': <false>, "
        "    'UUIDs': <['0000110b-0000-1000-8000-00805f9b34fb']>}}, "
        "objectpath '/org/bluez/hci0/dev_B/fd0': {'org.bluez.MediaTransport1': "
        "  {'State': <'idle'>, 'Device': <objectpath '/org/bluez/hci0/dev_B'>}}"
        "},)";
    for (const auto& answer : answers(text)) {
        const ManagedObjects objects = read_managed_objects(answer.get());
        // Fatal, because the elements 0 and 1 are read next.
        ASSERT_EQ(objects.devices.size(), 2u);
        const DeviceObject& b = objects.devices[0];
        EXPECT_EQ(b.path, "/org/bluez/hci0/dev_B");
        EXPECT_EQ(b.alias, "Phone B");
        EXPECT_TRUE(b.paired);
        EXPECT_TRUE(b.connected);
        EXPECT_TRUE(b.audio_source) << "the UUID matches whatever its case";
        const DeviceObject& a = objects.devices[1];
        EXPECT_EQ(a.path, "/org/bluez/hci0/dev_A");
        EXPECT_EQ(a.alias, "Laptop A");
        EXPECT_FALSE(a.paired);
        // The text gives A no Connected at all: a missing property reads as false.
        EXPECT_FALSE(a.connected);
        EXPECT_FALSE(a.audio_source);
        ASSERT_EQ(objects.device_index.size(), 2u);
        EXPECT_EQ(objects.device_index.at("/org/bluez/hci0/dev_B"), 0u);
        EXPECT_EQ(objects.device_index.at("/org/bluez/hci0/dev_A"), 1u);
        EXPECT_FALSE(objects.device_index.contains("/org/bluez/hci0"));
        EXPECT_FALSE(objects.device_index.contains("/org/bluez/hci0/dev_B/fd0")) << "a transport is no device";
    }
}

// Each value of d1 looks plausible but has the wrong type, such as the right UUID as a single
// string instead of an array of strings. It must read just like d2, which has no properties, and
// both still count as devices.
TEST(ManagedObjectsTest, PropertiesOfAnotherTypeCountAsMissing) {
    const std::string text = std::string("({") +
        "objectpath '/d1': {'org.bluez.Device1': {'Alias': <int32 7>, 'Paired': <'yes'>, 'Connected': <uint32 1>, "
        "  'UUIDs': <'" + audio + "'>}}, "
        "objectpath '/d2': {'org.bluez.Device1': @a{sv} {}}"
        "},)";
    for (const auto& answer : answers(text)) {
        const ManagedObjects objects = read_managed_objects(answer.get());
        ASSERT_EQ(objects.devices.size(), 2u);
        for (const auto& device : objects.devices) {
            SCOPED_TRACE(device.path);
            // A missing alias is no value, so that it can be told from an alias that is there.
            EXPECT_FALSE(device.alias);
            EXPECT_FALSE(device.paired);
            EXPECT_FALSE(device.connected);
            EXPECT_FALSE(device.audio_source);
        }
    }
}

// The walk compares names by their bytes and stops early: names that only
// begin like a wanted one are not it, and of a name given twice the last
// entry of the right type counts, wherever the others stand.
TEST(ManagedObjectsTest, NamesMatchExactlyAndTheLastOfARepeatedNameCounts) {
    // A GVariant dictionary is an array of entries and may hold a key twice. In d1, Paired goes
    // from false to true, while Connected stays true because the later 'yes' is a string. In d2
    // the wanted names appear with characters added, one cut off or another case.
    const std::string text = std::string("({") +
        "objectpath '/d1': {'org.bluez.Device1': {'Alias': <'first'>, 'Connected': <true>, 'Paired': <false>, "
        "  'UUIDs': <['" + audio + "']>, 'Alias': <'second'>, 'Paired': <true>, 'Connected': <'yes'>, "
        "  'UUIDs': <['00001108-0000-1000-8000-00805f9b34fb']>}}, "
        "objectpath '/d2': {'org.bluez.Device1': {'Aliases': <'not it'>, 'Alia': <'nor this'>, 'alias': <'nor'>, "
        "  'PairedX': <true>, 'Connecte': <true>, 'UUIDs ': <['" + audio + "']>, "
        "  'UUIDs': <['" + audio + "x', '" + std::string(audio, 35) + "', '" + audio + "']>}}, "
        "objectpath '/d3': {'org.bluez.Device1x': {'Alias': <'no device'>}, 'org.bluez.Device': {'Alias': <'nor'>}}"
        "},)";
    for (const auto& answer : answers(text)) {
        const ManagedObjects objects = read_managed_objects(answer.get());
        ASSERT_EQ(objects.devices.size(), 2u) << "interfaces that only begin like Device1 are no devices";
        const DeviceObject& d1 = objects.devices[0];
        EXPECT_EQ(d1.alias, "second");
        EXPECT_TRUE(d1.paired);
        EXPECT_TRUE(d1.connected) << "a later Connected of another type is ignored";
        // The second list replaces the first instead of adding to it, so the audio UUID seen
        // earlier no longer counts.
        EXPECT_FALSE(d1.audio_source) << "the later UUIDs holds no audio source";
        const DeviceObject& d2 = objects.devices[1];
        EXPECT_FALSE(d2.alias);
        EXPECT_FALSE(d2.paired);
        EXPECT_FALSE(d2.connected);
        EXPECT_TRUE(d2.audio_source) << "the one exact UUID among near ones";
    }
}

// What a walk is not asked for stays unread and keeps its default; the rest
// reads as in a full walk.
TEST(ManagedObjectsTest, ReadsOnlyWhatItIsAskedFor) {
    // UUIDs comes first on purpose: a walk that leaves it unread must still go on to Paired,
    // Connected and Alias behind it.
    const std::string text = std::string("({") +
        "objectpath '/d1': {'org.bluez.Device1': {'UUIDs': <['" + audio + "']>, 'Paired': <true>, "
        "  'Connected': <true>, 'Alias': <'Phone'>, 'RSSI': <int16 -40>}}, "
        "objectpath '/d1/fd0': {'org.bluez.MediaTransport1': {'Device': <objectpath '/d1'>}}"
        "},)";
    for (const auto& answer : answers(text)) {
        const ManagedObjects listing = read_managed_objects(answer.get(), {.audio_sources = false});
        ASSERT_EQ(listing.devices.size(), 1u);
        EXPECT_EQ(listing.devices[0].path, "/d1");
        EXPECT_EQ(listing.devices[0].alias, "Phone");
        EXPECT_TRUE(listing.devices[0].paired);
        EXPECT_TRUE(listing.devices[0].connected);
        // The device does list the audio UUID, so false here means "not read", not "no audio
        // source".
        EXPECT_FALSE(listing.devices[0].audio_source);
        EXPECT_EQ(listing.device_index.at("/d1"), 0u);

        // The counterpart on the same answer: asked for audio sources, the walk finds one, so the
        // false above came from the option and not from the data.
        EXPECT_TRUE(read_managed_objects(answer.get(), {.audio_sources = true}).devices[0].audio_source);
    }
}

// Among 300 numbered paths many begin with another, as dev_29 does with dev_2 and dev_299 with
// both, so a lookup has to compare whole paths.
TEST(ManagedObjectsTest, ManyDevicesKeepTheirIndex) {
    std::string text = "({";
    for (int i = 0; i < 300; ++i) {
        // A separator goes before every entry but the first, so none is left dangling at the end.
        if (i) text += ", ";
        text += "objectpath '/org/bluez/hci0/dev_" + std::to_string(i) + "': {'org.bluez.Device1': {'Alias': <'Device " +
                std::to_string(i) + "'>, 'Paired': <true>}}";
    }
    text += "},)";
    for (const auto& answer : answers(text)) {
        ManagedObjects objects = read_managed_objects(answer.get());
        ASSERT_EQ(objects.devices.size(), 300u);
        for (std::size_t i = 0; i < objects.devices.size(); ++i) {
            const auto found = objects.device_index.find("/org/bluez/hci0/dev_" + std::to_string(i));
            // Fatal, since `found` is dereferenced on the next line.
            ASSERT_NE(found, objects.device_index.end());
            EXPECT_EQ(found->second, i);
            EXPECT_EQ(objects.devices[i].alias, "Device " + std::to_string(i));
        }
        // The index survives the snapshot being moved, as it is into a shared pointer.
        const ManagedObjects moved = std::move(objects);
        EXPECT_EQ(moved.device_index.at("/org/bluez/hci0/dev_299"), 299u);
        // The full round trip after the move: the path gives 299, and the device at 299 must carry
        // that path. Both the keys and the positions have to hold in the new snapshot.
        EXPECT_EQ(moved.devices[moved.device_index.at("/org/bluez/hci0/dev_299")].path, "/org/bluez/hci0/dev_299");
    }
}

}  // namespace
}  // namespace velto::bluez
