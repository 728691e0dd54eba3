/*
 * Plays the operating system's device services from a script held in memory. A device call is
 * first recorded, then goes through scripted_failure(), which can hold it at a Gate or answer an
 * error, and only then looks at the scripted devices. Enumerations and connections keep the
 * Runtime alive through shared pointers, while it refers back to connections only weakly, so its
 * own list never prolongs one. One non-recursive mutex guards the script and the record, so it
 * must be free whenever record(), device() or scripted_failure() is called.
 */
#include "platform/fake/fake_runtime.h"

#include <algorithm>
#include <chrono>

#include "platform/connection_end.h"

namespace velto::fake {

// The flag changes under the lock, so a waiter between its check and its sleep cannot miss the
// notification. Nothing closes a gate again: later calls pass straight through.
void Gate::open() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    changed_.notify_all();
}

// Counts only calls inside pass() at this moment; one that came and already gave up no longer
// satisfies the wait.
bool Gate::wait_until_reached(int timeout_ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return waiting_ > 0; });
}

bool Gate::pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // Wakes wait_until_reached(), which sleeps on the same condition variable as the held calls.
    changed_.notify_all();
    // An ignored give-up needs only the opening to wake it. The honoured wait sleeps in slices,
    // because nothing notifies this gate when the calling thread's work stops wanting the answer.
    if (give_up_ == GiveUp::ignored) {
        changed_.wait(lock, [this] { return open_; });
    } else {
        while (!open_ && !should_give_up()) changed_.wait_for(lock, give_up_slice);
    }
    --waiting_;
    // Reports the gate's state, not why the wait ended: a call that was asked to give up just as
    // the gate opened still passes.
    return open_;
}

namespace {

RuntimeError not_found(const std::string& id) { return {0x80070490, "Element not found: " + id}; }

// A snapshot of the devices listed when find_all() ran: devices added later do not appear, but
// status lookups still go to the runtime's current list.
class Collection : public DeviceCollection {
public:
    Collection(std::shared_ptr<Runtime> runtime, std::vector<Device> devices, std::optional<std::size_t> end)
        : runtime_(std::move(runtime)), devices_(std::move(devices)), end_(end) {}

    // Asks the runtime, so tests see each lookup and can make it fail.
    Result<BluetoothConnectionStatus> bluetooth_connection_status(const std::string& id) const override {
        return runtime_->bluetooth_connection_status(id);
    }

    std::optional<DeviceRecord> get_at(std::size_t index) const override {
        // With three devices and an end of 1, index 0 gives a record while 1 and 2 give nothing.
        // An end past the last device changes nothing.
        if (index >= devices_.size() || (end_ && index >= *end_)) return std::nullopt;
        const Device& d = devices_[index];
        return DeviceRecord{
            d.read_id_fails ? Result<std::string>(RuntimeError{0x80004005, "id unreadable"}) : Result<std::string>(d.id),
            d.read_name_fails ? Result<std::string>(RuntimeError{0x80004005, "name unreadable"})
                              : Result<std::string>(d.name),
        };
    }

private:
    std::shared_ptr<Runtime> runtime_;
    std::vector<Device> devices_;
    std::optional<std::size_t> end_;
};

}  // namespace

class Connection : public PlaybackConnection {
public:
    Connection(std::shared_ptr<Runtime> runtime, std::string id) : runtime_(std::move(runtime)), id_(std::move(id)) {}
    ~Connection() override {
        runtime_->record("release " + id_);
        runtime_->connection_destroyed();
    }

    const std::string& id() const { return id_; }

    Result<void> start() override {
        runtime_->record("start " + id_);
        // Does not look at end_: a connection dropped while its start is held at a gate still
        // starts successfully unless a failure is scripted.
        if (auto error = runtime_->scripted_failure(Op::start)) return *error;
        return {};
    }

    void on_end(std::function<void()> ended) override { end_.on_end(std::move(ended)); }

    // True when this call ended it.
    bool end() {
        // take() yields a value only once, so a second drop does not count this connection again.
        // The value may hold an empty callback, which still counts as an end; the callback then
        // runs when on_end() supplies it.
        auto ended = end_.take();
        if (!ended) return false;
        runtime_->record("ended " + id_);
        if (*ended) (*ended)();
        return true;
    }

private:
    std::shared_ptr<Runtime> runtime_;
    std::string id_;
    ConnectionEnd end_;
};

void Runtime::connection_created(const std::shared_ptr<Connection>& connection) {
    ++live_connections_;
    std::lock_guard lock(mutex_);
    // Clears out entries of destroyed connections, so the list does not grow with every connection
    // ever made.
    std::erase_if(connections_, [](const auto& c) { return c.expired(); });
    connections_.push_back(connection);
}

// Collects strong references under the lock and ends the connections after releasing it, because
// end() records its call, which takes the same mutex, and runs callbacks that may call the
// runtime. The references keep each object alive until its callback has returned.
int Runtime::drop(const std::string& id) {
    std::vector<std::shared_ptr<Connection>> dropped;
    {
        std::lock_guard lock(mutex_);
        for (const auto& weak : connections_) {
            if (auto c = weak.lock(); c && c->id() == id) dropped.push_back(std::move(c));
        }
    }
    int ended = 0;
    for (const auto& c : dropped) ended += c->end() ? 1 : 0;
    return ended;
}

void Runtime::add_device(Device device) {
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
}

void Runtime::fail(Op op, RuntimeError error) {
    std::lock_guard lock(mutex_);
    failures_[op] = std::move(error);
}

void Runtime::set_playback_selector(std::string selector) {
    std::lock_guard lock(mutex_);
    playback_selector_ = std::move(selector);
}

void Runtime::end_walks_at(std::size_t index) {
    std::lock_guard lock(mutex_);
    walk_end_ = index;
}

void Runtime::refuse_connection(const std::string& id) {
    std::lock_guard lock(mutex_);
    refused_.push_back(id);
}

std::shared_ptr<Gate> Runtime::hold(Op op, GiveUp give_up) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier gate for the same operation; calls already waiting there stay with the
    // old gate and need that one opened.
    return gates_[op] = std::make_shared<Gate>(give_up);
}

std::vector<std::string> Runtime::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t Runtime::count(const std::string& call) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call));
}

void Runtime::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

std::optional<RuntimeError> Runtime::scripted_failure(Op op) {
    std::shared_ptr<Gate> gate;
    {
        std::lock_guard lock(mutex_);
        auto it = gates_.find(op);
        if (it != gates_.end()) gate = it->second;
    }
    // Waits without the runtime's lock, so other calls go on meanwhile. Failures are looked up
    // only afterwards: if a test holds find_all, then calls fail() for it and opens the gate, the
    // held call returns that error.
    if (gate && !gate->pass()) return RuntimeError{0x80004004, superseded_description};
    std::lock_guard lock(mutex_);
    auto it = failures_.find(op);
    if (it != failures_.end()) return it->second;
    return std::nullopt;
}

// Returns a copy, usable after the lock is gone; with duplicate ids the first device added wins.
std::optional<Device> Runtime::device(const std::string& id) const {
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_) {
        if (d.id == id) return d;
    }
    return std::nullopt;
}

Result<std::string> Runtime::bluetooth_device_selector() {
    record("bluetooth_selector");
    if (auto error = scripted_failure(Op::bluetooth_selector)) return *error;
    return std::string(kBluetoothSelector);
}

Result<std::string> Runtime::playback_device_selector() {
    record("playback_selector");
    if (auto error = scripted_failure(Op::playback_selector)) return *error;
    std::lock_guard lock(mutex_);
    return playback_selector_.value_or(kPlaybackSelector);
}

Result<std::shared_ptr<DeviceCollection>> Runtime::find_all(const std::string& selector) {
    record("find_all " + selector);
    if (auto error = scripted_failure(Op::find_all)) return *error;
    std::lock_guard lock(mutex_);
    std::vector<Device> listed;
    if (selector == kBluetoothSelector) {
        listed = devices_;
    } else if (selector == kPlaybackSelector) {
        std::copy_if(devices_.begin(), devices_.end(), std::back_inserter(listed),
                     [](const Device& d) { return d.can_send_audio; });
    } else {
        // Also reached with a text from set_playback_selector() that differs from both constants.
        return RuntimeError{0x80070057, "The parameter is incorrect."};
    }
    // shared_from_this() requires the Runtime to be owned by a shared_ptr.
    return std::shared_ptr<DeviceCollection>(std::make_shared<Collection>(shared_from_this(), std::move(listed), walk_end_));
}

Result<DeviceRecord> Runtime::create_from_id(const std::string& id) {
    record("create_from_id " + id);
    if (auto error = scripted_failure(Op::create_from_id)) return *error;
    auto d = device(id);
    if (!d) return not_found(id);
    // read_id_fails plays no part here; it affects only records from an enumeration. The name
    // error has no description, so its text() is the code alone.
    return DeviceRecord{d->id, d->read_name_fails ? Result<std::string>(RuntimeError{0x80004005, ""})
                                                  : Result<std::string>(d->name)};
}

Result<BluetoothConnectionStatus> Runtime::bluetooth_connection_status(const std::string& id) {
    record("connection_status " + id);
    if (auto error = scripted_failure(Op::connection_status)) return *error;
    auto d = device(id);
    if (!d) return not_found(id);
    return d->connected ? BluetoothConnectionStatus::connected : BluetoothConnectionStatus::disconnected;
}

Result<std::shared_ptr<PlaybackConnection>> Runtime::try_create_playback_connection(const std::string& id) {
    record("create_connection " + id);
    if (auto error = scripted_failure(Op::create_connection)) return *error;
    {
        // The scope ends the lock before device() takes it again.
        std::lock_guard lock(mutex_);
        if (std::find(refused_.begin(), refused_.end(), id) != refused_.end()) {
            return std::shared_ptr<PlaybackConnection>();
        }
    }
    auto d = device(id);
    // An unknown or silent device is a successful call with a null pointer, not an error.
    if (!d || !d->can_send_audio) return std::shared_ptr<PlaybackConnection>();
    auto connection = std::make_shared<Connection>(shared_from_this(), id);
    // Registered before it is handed out, so drop() can reach it even before start().
    connection_created(connection);
    return std::shared_ptr<PlaybackConnection>(std::move(connection));
}

}  // namespace velto::fake
