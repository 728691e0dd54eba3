#pragma once

// How failed D-Bus calls become RuntimeError values.
//
// Codes (HRESULT-like, so the error text has the same shape on every
// platform), chosen by the D-Bus error name, or by the GIO error for local
// failures:
//
//   0x80070426  service not active: no system bus, connection to it lost,
//               BlueZ absent (org.freedesktop.DBus.Error.ServiceUnknown,
//               .NameHasNoOwner, .Disconnected, .NoServer)
//   0x80070490  not found: no such object, method, interface or property
//               (org.freedesktop.DBus.Error.UnknownObject, .UnknownMethod,
//               any *.UnknownInterface / *.UnknownProperty,
//               org.bluez.Error.DoesNotExist), or an id that is no object path
//   0x80070005  access denied (org.freedesktop.DBus.Error.AccessDenied,
//               .AuthFailed, org.bluez.Error.NotAuthorized, .NotPermitted)
//   0x800705B4  timeout (org.freedesktop.DBus.Error.NoReply, .Timeout,
//               .TimedOut; GIO's own call timeout)
//   0x8007048F  device not connected (org.bluez.Error.NotConnected)
//   0x80070015  not ready, e.g. adapter powered off (org.bluez.Error.NotReady)
//   0x80070057  invalid argument (org.freedesktop.DBus.Error.InvalidArgs,
//               org.bluez.Error.InvalidArguments; an unknown selector)
//   0x80004005  any other failure (org.bluez.Error.Failed, ...)
//
// Description: the D-Bus error message without GIO's "GDBus.Error:<name>:"
// prefix. BlueZ's own messages are terse ("Resource Not Ready"), so its
// error name stays in front of them; a missing BlueZ or bus says so in
// words. BlueZ's "br-connection-profile-unavailable" gets a hint, as it
// almost always means the local audio server is not taking Bluetooth audio.

#include <cstdint>
#include <string>
#include <string_view>

#include <gio/gio.h>

#include "platform/runtime_error.h"

namespace velto::bluez {

inline constexpr std::uint32_t code_service_not_active = 0x80070426;
inline constexpr std::uint32_t code_not_found = 0x80070490;
inline constexpr std::uint32_t code_access_denied = 0x80070005;
inline constexpr std::uint32_t code_timeout = 0x800705B4;
inline constexpr std::uint32_t code_not_connected = 0x8007048F;
inline constexpr std::uint32_t code_not_ready = 0x80070015;
inline constexpr std::uint32_t code_invalid_argument = 0x80070057;
inline constexpr std::uint32_t code_failure = 0x80004005;

inline constexpr const char* profile_unavailable_hint =
    "This computer's audio server (PipeWire or PulseAudio) or its Bluetooth module is not running.";

// The code for a D-Bus error name, by the table above.
std::uint32_t code_for_dbus_error(std::string_view name);

// The error for a failed method call on BlueZ.
RuntimeError error_from_call(const GError* error);

// The error for a failed attempt to reach the system bus.
RuntimeError error_from_connect(const GError* error);

}  // namespace velto::bluez
