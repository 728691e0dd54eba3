#pragma once

// Listing cases shared by the BlueZ tests (mock BlueZ) and the Windows
// Runtime tests (stand-in classes): the same devices must give the same
// list_bluetooth_devices reply, byte for byte, on both platforms.

#include <cstdio>
#include <string>
#include <vector>

namespace velto::testing {

struct ListingDevice {
    std::string name;  // UTF-8
    bool connected = false;
};

struct ListingCase {
    std::string title;
    std::vector<ListingDevice> devices;  // in the system's order
    std::string reply;                   // the compact JSON the page receives
};

// The id of the device at `index`: the object path the mock BlueZ gives it,
// which the Windows stand-in uses as the device id too.
inline std::string listing_device_id(int index) {
    char text[64];
    std::snprintf(text, sizeof text, "/org/bluez/hci0/dev_F0_5C_77_%02X_%02X_%02X", 0x10 + (index >> 16),
                  (index >> 8) & 255, index & 255);
    return text;
}

// One device as the listing gives it to the page; `name_json` is the name's
// JSON text, escapes as the reply writes them.
inline std::string device_entry(const std::string& id, const std::string& name_json, const char* type,
                                bool connected) {
    return "{\"id\":\"" + id + "\",\"name\":" + name_json + ",\"type\":\"" + type +
           "\",\"connected\":" + (connected ? "true" : "false") + ",\"battery\":null,\"ip\":null}";
}

inline std::string listing_entry(int index, const std::string& name_json, const char* type, bool connected) {
    return device_entry(listing_device_id(index), name_json, type, connected);
}

inline const std::vector<ListingCase>& listing_cases() {
    static const std::vector<ListingCase> cases{
        {"no devices", {}, "[]"},
        {"only devices without a keyword", {{"Bose QC45", true}, {"Car Kit"}, {"Aurora 8"}}, "[]"},
        {"the system's order, connected or not, unlisted kinds dropped",
         {{"MacBook Pro"}, {"Bose QC45", true}, {"Pixel 8 Phone", true}, {"iPad Air"}, {"Galaxy Tab S9", true}},
         "[" + listing_entry(0, "\"MacBook Pro\"", "computer", false) + "," +
             listing_entry(2, "\"Pixel 8 Phone\"", "phone", true) + "," +
             listing_entry(3, "\"iPad Air\"", "tablet", false) + "," +
             listing_entry(4, "\"Galaxy Tab S9\"", "phone", true) + "]"},
        {"names kept as given; matching ignores case and needs full lower-casing",
         {{"MY PHONE"}, {"DESKTOP-7Q2M"}, {"MACBOO\u212A"}, {"\uFF30\uFF28\uFF2F\uFF2E\uFF25"}, {"Table Lamp"}},
         "[" + listing_entry(0, "\"MY PHONE\"", "phone", false) + "," +
             listing_entry(1, "\"DESKTOP-7Q2M\"", "computer", false) + "," +
             listing_entry(2, "\"MACBOO\u212A\"", "computer", false) + "," +
             listing_entry(4, "\"Table Lamp\"", "tablet", false) + "]"},
        {"escaping and letters outside ASCII",
         {{"Zo\u00eb's \"Work\" Tab\\let\t\u0001\u001f \u03a9\u00df\u6f22 \U0001F3A7", true}},
         "[" +
             listing_entry(0,
                           "\"Zo\u00eb's \\\"Work\\\" Tab\\\\let\\t\\u0001\\u001f \u03a9\u00df\u6f22 \U0001F3A7\"",
                           "tablet", true) +
             "]"},
        {"two devices of one name", {{"Twin Phone"}, {"Twin Phone", true}},
         "[" + listing_entry(0, "\"Twin Phone\"", "phone", false) + "," +
             listing_entry(1, "\"Twin Phone\"", "phone", true) + "]"},
    };
    return cases;
}

}  // namespace velto::testing
