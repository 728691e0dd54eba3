#pragma once

// The operating system's device and audio services, as the rest of velto
// sees them. One implementation per platform (BlueZ on Linux, the Windows
// Runtime on Windows) plus a scriptable fake for tests. Every call blocks its
// calling thread until the system has answered; callers never see
// asynchronous operations.
//
// A call that waits for the system also gives the wait up once the calling
// thread's work no longer wants the answer: it asks should_give_up()
// (core/give_up.h) at least every give_up_slice while it waits and then
// returns at once with an error whose description is superseded_description,
// whatever its own time limit. A listen superseded by a newer request or a
// stop so frees its worker at once. The system's later answer is the
// runtime's to handle: what it started for the abandoned call (a connect)
// is undone or let go, never left to the caller. On a thread whose work set
// no check, a call waits for the answer or for its own limit.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/give_up.h"
#include "platform/runtime_error.h"

namespace velto {

// The description of the error a call returns when it gave its wait up.
inline constexpr const char* superseded_description = "The request was superseded";

enum class BluetoothConnectionStatus : std::uint8_t { disconnected = 0, connected = 1 };

// One entry of a device enumeration. Each property read can fail on its own.
struct DeviceRecord {
    Result<std::string> id;
    Result<std::string> name;
};

// The outcome of an enumeration, in the system's order.
class DeviceCollection {
public:
    virtual ~DeviceCollection() = default;
    // The record at `index`, or nothing when the index is past the end or
    // the system could not give it; either ends a walk over the collection.
    virtual std::optional<DeviceRecord> get_at(std::size_t index) const = 0;
    // Looks a Bluetooth device up by id and reads its connection status, as
    // the system saw it when it gave this enumeration (a runtime that has it
    // at hand answers without asking again). An unknown id is an error.
    virtual Result<BluetoothConnectionStatus> bluetooth_connection_status(const std::string& id) const = 0;
};

// A playback connection that makes this computer the audio sink of a remote
// device. Shared by counted references (std::shared_ptr); the object closes
// the connection when the last reference goes.
class PlaybackConnection {
public:
    virtual ~PlaybackConnection() = default;
    // Makes this computer available as the device's audio sink and asks for
    // the connection at once (BlueZ connects the profile; Windows starts,
    // then opens the connection). An error means it did not start or did
    // not open: the sound cannot play.
    virtual Result<void> start() = 0;
    // Calls `ended` once, on any thread, when the connection ends on its own
    // after it was asked for (the remote device went or dropped it, the
    // adapter or the system's service went away), and at once when that has
    // happened already. Not for the end a release causes. `ended` must hold
    // no reference to the connection: it may run while the connection goes.
    virtual void on_end(std::function<void()> ended) = 0;
};

class DeviceRuntime {
public:
    virtual ~DeviceRuntime() = default;

    // Selectors are the system's own query texts, only ever handed back to
    // find_all(); asking for one can fail like any system call. The playback
    // selector names the devices that can send audio to this computer.
    virtual Result<std::string> bluetooth_device_selector() = 0;
    virtual Result<std::string> playback_device_selector() = 0;

    // Enumerates the devices a selector names. Never returns a null pointer.
    virtual Result<std::shared_ptr<DeviceCollection>> find_all(const std::string& selector) = 0;
    // The record of one device, by an id from an earlier enumeration.
    virtual Result<DeviceRecord> create_from_id(const std::string& id) = 0;
    // A new, unstarted playback connection for a device of the playback
    // selector; a null pointer when the system gives none.
    virtual Result<std::shared_ptr<PlaybackConnection>> try_create_playback_connection(
        const std::string& id) = 0;

    // Makes ready what the first calls will need (BlueZ: its connection to
    // the system bus), so that they need not wait for it. Blocks like any
    // call; what fails is left for the calls to meet.
    virtual void prepare() {}

    // The exit: no connection starts from now on, and the system is asked
    // to undo every start still waiting for its answer, so that nothing
    // connects after velto is gone. Does not wait for the answers.
    virtual void end_connects() {}

    // Waits at most `bound` for the system's answers to connection calls
    // still under way (a closed connection's disconnect among them); false
    // when some are still open. A runtime whose connections end with the
    // process has nothing to wait for.
    virtual bool settle(std::chrono::milliseconds bound) {
        (void)bound;
        return true;
    }
};

}  // namespace velto
