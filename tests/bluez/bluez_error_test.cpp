// How failed D-Bus calls read to the user: description and code.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/bluez/bluez_error.h"

namespace velto::bluez {
namespace {

// Builds GError values in the form GIO delivers them, passes them to error_from_call or
// error_from_connect, and compares the whole resulting text, description and hexadecimal code,
// with the expected one. Errors sent by a remote peer run as one parameterised test per row, since
// they carry a D-Bus error name that the text may depend on. Errors raised on this side carry only
// a domain, a code and a message. No bus is needed and the cases share no state, so their order
// does not matter.
struct RemoteCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* label;
    const char* name;
    // May be empty or end in blanks: the last two rows expect the name in its place, and the
    // blanks trimmed.
    const char* message;
    const char* text;
};

class RemoteErrorText : public ::testing::TestWithParam<RemoteCase> {};

TEST_P(RemoteErrorText, NamesTheFailureAndItsCode) {
    const RemoteCase& c = GetParam();
    // GIO folds the name into the message, as "GDBus.Error:org.bluez.Error.NotReady: Resource Not
    // Ready". For names it has no registered code for, such as the org.bluez ones, that prefix is
    // the only place where the name survives.
    std::unique_ptr<GError, decltype(&g_error_free)> error(g_dbus_error_new_for_dbus_error(c.name, c.message),
                                                           g_error_free);
    // The whole text is compared, so a GDBus prefix left in the description fails the row. The
    // unique_ptr still owns the error here; the conversion only borrows it.
    EXPECT_EQ(error_from_call(error.get()).text(), c.text);
}

// The code follows the kind of failure, not the sender: DoesNotExist from BlueZ and UnknownObject
// from the bus both give 0x80070490. The name stays in front for the org.bluez.Error rows only;
// org.bluez.Device1.UnknownInterface shows its message alone.
INSTANTIATE_TEST_SUITE_P(
    Table, RemoteErrorText,
    ::testing::Values(
        // BlueZ's terse messages keep the error name in front.
        RemoteCase{"BluezNotReady", "org.bluez.Error.NotReady", "Resource Not Ready",
                   "org.bluez.Error.NotReady: Resource Not Ready (0x80070015)"},
        RemoteCase{"BluezPageTimeout", "org.bluez.Error.Failed", "br-connection-page-timeout",
                   "org.bluez.Error.Failed: br-connection-page-timeout (0x80004005)"},
        RemoteCase{"BluezProfileUnavailable", "org.bluez.Error.Failed", "br-connection-profile-unavailable",
                   "org.bluez.Error.Failed: br-connection-profile-unavailable. This computer's audio server "
                   "(PipeWire or PulseAudio) or its Bluetooth module is not running. (0x80004005)"},
        RemoteCase{"BluezNotConnected", "org.bluez.Error.NotConnected", "Not Connected",
                   "org.bluez.Error.NotConnected: Not Connected (0x8007048F)"},
        RemoteCase{"BluezDoesNotExist", "org.bluez.Error.DoesNotExist", "Does Not Exist",
                   "org.bluez.Error.DoesNotExist: Does Not Exist (0x80070490)"},
        RemoteCase{"BluezNotAuthorized", "org.bluez.Error.NotAuthorized", "Operation Not Authorized",
                   "org.bluez.Error.NotAuthorized: Operation Not Authorized (0x80070005)"},
        RemoteCase{"BluezInvalidArguments", "org.bluez.Error.InvalidArguments", "Invalid arguments in method call",
                   "org.bluez.Error.InvalidArguments: Invalid arguments in method call (0x80070057)"},
        // BlueZ missing from the bus says so in words.
        RemoteCase{"ServiceUnknown", "org.freedesktop.DBus.Error.ServiceUnknown",
                   "The name org.bluez was not provided by any .service files",
                   "BlueZ is not running on the system bus: The name org.bluez was not provided by any "
                   ".service files (0x80070426)"},
        RemoteCase{"NameHasNoOwner", "org.freedesktop.DBus.Error.NameHasNoOwner", "Could not get owner of name 'org.bluez'",
                   "BlueZ is not running on the system bus: Could not get owner of name 'org.bluez' (0x80070426)"},
        // Bus-level messages are clear enough on their own.
        RemoteCase{"UnknownObject", "org.freedesktop.DBus.Error.UnknownObject", "No such object path '/org/bluez/hci9'",
                   "No such object path '/org/bluez/hci9' (0x80070490)"},
        RemoteCase{"UnknownMethod", "org.freedesktop.DBus.Error.UnknownMethod", "No such method 'Frobnicate'",
                   "No such method 'Frobnicate' (0x80070490)"},
        RemoteCase{"UnknownInterface", "org.bluez.Device1.UnknownInterface", "no such interface org.bluez.Device1",
                   "no such interface org.bluez.Device1 (0x80070490)"},
        RemoteCase{"AccessDenied", "org.freedesktop.DBus.Error.AccessDenied", "Rejected send message",
                   "Rejected send message (0x80070005)"},
        RemoteCase{"NoReply", "org.freedesktop.DBus.Error.NoReply",
                   "Message recipient disconnected from message bus without replying",
                   "Message recipient disconnected from message bus without replying (0x800705B4)"},
        RemoteCase{"InvalidArgs", "org.freedesktop.DBus.Error.InvalidArgs", "No such interface 'org.bluez.Device1'",
                   "No such interface 'org.bluez.Device1' (0x80070057)"},
        // Unknown names are generic failures; with no message the name is the description.
        RemoteCase{"UnknownNameNoMessage", "org.example.Error.Odd", "", "org.example.Error.Odd (0x80004005)"},
        RemoteCase{"UnknownNameTrailingBlanks", "org.example.Error.Odd", "something odd  \n", "something odd (0x80004005)"}),
    [](const ::testing::TestParamInfo<RemoteCase>& info) { return std::string(info.param.label); });

struct LocalCase {
    // Read together with the code, since numbers repeat between domains: G_IO_ERROR_FAILED and
    // G_DBUS_ERROR_FAILED are both 0.
    GQuark domain;
    int code;
    const char* message;
    const char* text;
};

// These errors hold no remote name, so the domain and code alone must choose the description and
// the number. The G_DBUS_ERROR row expects the same BlueZ wording as the remote ServiceUnknown
// row.
TEST(LocalErrorText, GioFailuresMapByKind) {
    const LocalCase cases[] = {
        {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "Timeout was reached", "Timeout was reached (0x800705B4)"},
        {G_IO_ERROR, G_IO_ERROR_CLOSED, "The connection is closed",
         "Lost the connection to the system bus: The connection is closed (0x80070426)"},
        {G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "Permission denied", "Permission denied (0x80070005)"},
        {G_IO_ERROR, G_IO_ERROR_FAILED, "Something broke", "Something broke (0x80004005)"},
        {G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, "No BlueZ",
         "BlueZ is not running on the system bus: No BlueZ (0x80070426)"},
    };
    for (const auto& c : cases) {
        // The literal form takes the message as it is, without reading percent signs as a format,
        // and adds no GDBus prefix.
        std::unique_ptr<GError, decltype(&g_error_free)> error(g_error_new_literal(c.domain, c.code, c.message),
                                                               g_error_free);
        // The loop goes on after a mismatch, so the message is printed to tell which row failed.
        EXPECT_EQ(error_from_call(error.get()).text(), c.text) << c.message;
    }
}

// A failed connect has its own conversion: the same GIO error can mean something else on a call,
// while here it means that no bus was reached, and the text has to say so.
TEST(LocalErrorText, UnreachableBusSaysSo) {
    std::unique_ptr<GError, decltype(&g_error_free)> error(
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Could not connect: No such file or directory"),
        g_error_free);
    EXPECT_EQ(error_from_connect(error.get()).text(),
              "Cannot reach the system bus: Could not connect: No such file or directory (0x80070426)");
}

}  // namespace
}  // namespace velto::bluez
