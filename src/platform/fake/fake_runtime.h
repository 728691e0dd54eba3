#pragma once

// A scriptable device runtime for tests and demos: devices with ids, names,
// connection status and playback capability; any operation can be told to
// fail or to wait at a gate; calls are recorded and live connection objects
// counted.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_runtime.h"

namespace velto::fake {

enum class Op {
    bluetooth_selector,
    playback_selector,
    find_all,
    create_from_id,
    connection_status,
    create_connection,
    start,
};

struct Device {
    std::string id;
    std::string name;
    bool connected = false;
    bool can_send_audio = true;  // listed by the playback selector
    bool read_id_fails = false;
    bool read_name_fails = false;
};

// Whether a call held at a gate gives its wait up when its work asks
// (core/give_up.h), as the runtime interface asks of every wait, or is held
// until the gate opens whatever its work wants: a system answer that comes
// just as the request is superseded, for tests of what the caller does then.
enum class GiveUp { honoured, ignored };

// Holds every call of one operation until opened (or given up, see GiveUp).
class Gate {
public:
    explicit Gate(GiveUp give_up) : give_up_(give_up) {}
    void open();
    // Blocks until a call is waiting at the gate; false after `timeout_ms`.
    bool wait_until_reached(int timeout_ms = 5000);

private:
    friend class Runtime;
    // False when the call gave its wait up before the gate opened.
    bool pass();

    const GiveUp give_up_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

class Connection;

class Runtime : public DeviceRuntime, public std::enable_shared_from_this<Runtime> {
public:
    static constexpr const char* kBluetoothSelector = "fake:bluetooth";
    static constexpr const char* kPlaybackSelector = "fake:playback";

    void add_device(Device device);
    // Every later call of `op` fails with `error`.
    void fail(Op op, RuntimeError error);
    // A selector call answers this text instead (e.g. empty).
    void set_playback_selector(std::string selector);
    // Enumerations end at `index` as if the system could not give it.
    void end_walks_at(std::size_t index);
    // Connections are created as nothing (no object) for this id.
    void refuse_connection(const std::string& id);
    // Every later call of `op` waits at the returned gate until it opens.
    std::shared_ptr<Gate> hold(Op op, GiveUp give_up = GiveUp::honoured);
    // The live connection objects of `id` end on their own, as when the
    // device walks away (also one still starting). Their end callbacks run
    // on the caller's thread. Returns how many ended.
    int drop(const std::string& id);

    // Recorded calls, e.g. "find_all fake:playback", "create_from_id X",
    // "start X", "release X".
    std::vector<std::string> calls() const;
    std::size_t count(const std::string& call) const;
    int live_connections() const { return live_connections_.load(); }

    Result<std::string> bluetooth_device_selector() override;
    Result<std::string> playback_device_selector() override;
    Result<std::shared_ptr<DeviceCollection>> find_all(const std::string& selector) override;
    Result<DeviceRecord> create_from_id(const std::string& id) override;
    Result<std::shared_ptr<PlaybackConnection>> try_create_playback_connection(const std::string& id) override;

    // Used by the enumerations' status lookups.
    Result<BluetoothConnectionStatus> bluetooth_connection_status(const std::string& id);
    // Used by the connection objects.
    void record(std::string call);
    // Holds the call at the gate of `op`, if there is one, then answers the
    // failure set for `op`, if any; a call that gave up at the gate fails
    // with superseded_description.
    std::optional<RuntimeError> scripted_failure(Op op);
    void connection_created(const std::shared_ptr<Connection>& connection);
    void connection_destroyed() { --live_connections_; }

private:
    std::optional<Device> device(const std::string& id) const;

    mutable std::mutex mutex_;
    std::vector<Device> devices_;
    std::map<Op, RuntimeError> failures_;
    std::map<Op, std::shared_ptr<Gate>> gates_;
    std::optional<std::string> playback_selector_;
    std::optional<std::size_t> walk_end_;
    std::vector<std::string> refused_;
    std::vector<std::string> calls_;
    std::vector<std::weak_ptr<Connection>> connections_;
    std::atomic<int> live_connections_{0};
};

}  // namespace velto::fake
