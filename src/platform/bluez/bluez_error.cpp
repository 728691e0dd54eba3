/*
 * Translates GLib errors from D-Bus calls into a RuntimeError with a code and a readable
 * description. error_from_call finds the D-Bus name, if there is one, and takes the code from the
 * name table, or from the GIO error code when there is no name. The name and the stripped message
 * then decide the wording. error_from_connect handles failures to reach the bus itself and uses
 * one fixed code.
 */
#include "platform/bluez/bluez_error.h"

#include <array>
#include <utility>

#include "glib/owned.h"

namespace velto::bluez {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    // The size test must come first: the subtraction is unsigned and would wrap for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

constexpr std::string_view bluez_error_prefix = "org.bluez.Error.";
constexpr std::string_view profile_unavailable = "br-connection-profile-unavailable";

bool is_bluez_absent(std::string_view name) {
    return name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
           name == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

// The D-Bus name of the error, when it has one: the remote name for errors
// from the peer or the bus, the registered name for GIO's own D-Bus errors.
std::string dbus_error_name(const GError* error) {
    // Tested before the domain, because a remote error can also be in the G_DBUS_ERROR domain and
    // its own name is the more exact one.
    if (g_dbus_error_is_remote_error(error)) {
        const glib::Chars name(g_dbus_error_get_remote_error(error));
        return name ? name.get() : "";
    }
    if (error->domain == G_DBUS_ERROR) {
        const glib::Chars name(g_dbus_error_encode_gerror(error));
        return name ? name.get() : "";
    }
    return {};
}

std::string stripped_message(const GError* error) {
    // Stripping edits the message in place, so it works on a copy and leaves the caller's error
    // intact. It removes the "GDBus.Error:<name>: " prefix.
    const glib::Error copy(g_error_copy(error));
    g_dbus_error_strip_remote_error(copy.get());
    return copy->message ? copy->message : "";
}

std::uint32_t code_for_local_error(const GError* error) {
    if (error->domain != G_IO_ERROR) return code_failure;
    switch (error->code) {
    case G_IO_ERROR_TIMED_OUT:
        return code_timeout;
    case G_IO_ERROR_PERMISSION_DENIED:
        return code_access_denied;
    // A closed, broken, refused or absent connection all mean the same to the caller: the service
    // cannot be reached.
    case G_IO_ERROR_CLOSED:
    case G_IO_ERROR_BROKEN_PIPE:
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_NOT_FOUND:
        return code_service_not_active;
    default:
        return code_failure;
    }
}

}  // namespace

std::uint32_t code_for_dbus_error(std::string_view name) {
    // The array size is part of the type, so change 18 along with the rows. Names must match in
    // full; the suffix rule below covers names whose first part varies.
    static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 18> table{{
        {"org.freedesktop.DBus.Error.ServiceUnknown", code_service_not_active},
        {"org.freedesktop.DBus.Error.NameHasNoOwner", code_service_not_active},
        {"org.freedesktop.DBus.Error.Disconnected", code_service_not_active},
        {"org.freedesktop.DBus.Error.NoServer", code_service_not_active},
        {"org.freedesktop.DBus.Error.UnknownObject", code_not_found},
        {"org.freedesktop.DBus.Error.UnknownMethod", code_not_found},
        {"org.bluez.Error.DoesNotExist", code_not_found},
        {"org.freedesktop.DBus.Error.AccessDenied", code_access_denied},
        {"org.freedesktop.DBus.Error.AuthFailed", code_access_denied},
        {"org.bluez.Error.NotAuthorized", code_access_denied},
        {"org.bluez.Error.NotPermitted", code_access_denied},
        {"org.freedesktop.DBus.Error.NoReply", code_timeout},
        {"org.freedesktop.DBus.Error.Timeout", code_timeout},
        {"org.freedesktop.DBus.Error.TimedOut", code_timeout},
        {"org.bluez.Error.NotConnected", code_not_connected},
        {"org.bluez.Error.NotReady", code_not_ready},
        {"org.freedesktop.DBus.Error.InvalidArgs", code_invalid_argument},
        {"org.bluez.Error.InvalidArguments", code_invalid_argument},
    }};
    for (const auto& [known, code] : table) {
        if (name == known) return code;
    }
    // Property interfaces name these after the object's own interface.
    if (ends_with(name, ".UnknownInterface") || ends_with(name, ".UnknownProperty")) return code_not_found;
    return code_failure;
}

RuntimeError error_from_call(const GError* error) {
    if (error == nullptr) return {code_failure, ""};
    const std::string name = dbus_error_name(error);
    std::string message = stripped_message(error);

    RuntimeError out;
    out.code = name.empty() ? code_for_local_error(error) : code_for_dbus_error(name);
    // Has to come before the lost-connection case: these names map to code_service_not_active too,
    // but here the bus did answer.
    if (is_bluez_absent(name)) {
        out.description = "BlueZ is not running on the system bus: " + message;
    } else if (starts_with(name, bluez_error_prefix) || (message.empty() && !name.empty())) {
        out.description = message.empty() ? name : name + ": " + message;
    } else if (out.code == code_service_not_active) {
        out.description = "Lost the connection to the system bus: " + message;
    } else {
        out.description = std::move(message);
    }
    // Searches the finished description, so the hint is added whichever branch wrote it. A remote
    // org.bluez.Error.Failed with this message gets code_failure and reads
    // "org.bluez.Error.Failed: br-connection-profile-unavailable. " followed by the hint.
    if (out.description.find(profile_unavailable) != std::string::npos) {
        out.description += ". ";
        out.description += profile_unavailable_hint;
    }
    return out;
}

// Accepts null, which leaves the text after the colon empty. The code does not depend on the
// cause; only the message carries it.
RuntimeError error_from_connect(const GError* error) {
    std::string message = error ? stripped_message(error) : std::string();
    return {code_service_not_active, "Cannot reach the system bus: " + message};
}

}  // namespace velto::bluez
