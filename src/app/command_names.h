#pragma once

// The names the page calls the commands by, in the command table's order.
// Kept apart from the table (and free of includes) so that what answers
// without the router, such as the benchmarks' bare window, and what feeds the
// router, such as the fuzzer, take the same list.
#include <array>
#include <string_view>

namespace velto::commands {

inline constexpr std::string_view greet = "greet";
inline constexpr std::string_view list_bluetooth_devices = "list_bluetooth_devices";
inline constexpr std::string_view listen_to_device = "listen_to_device";
inline constexpr std::string_view stop_listening = "stop_listening";
inline constexpr std::string_view get_connection_status = "get_connection_status";

inline constexpr std::array all{greet, list_bluetooth_devices, listen_to_device, stop_listening,
                                get_connection_status};

}  // namespace velto::commands
