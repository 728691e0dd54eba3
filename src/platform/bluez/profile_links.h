#pragma once

// The audio-source profile connections velto asked BlueZ for, per device.
// BlueZ has one such connection per device, however many connection objects
// velto holds for it (a stopped listen still starting, and the next listen
// of the same device): the profile is disconnected only when the last
// started object for the device goes, and never while a connect of the same
// device is under way. A connect counts as under way until BlueZ answers it,
// also after its caller stopped waiting; a profile it connects for nobody is
// disconnected. A disconnect counts until BlueZ answers it, and one that is
// owed meanwhile waits for that answer: BlueZ answers a second disconnect of
// a device InProgress and does nothing, while the first may have met the
// profile before it was up. BlueZ answers in the order it acts, so a
// disconnect that succeeds after every connect answer that brought the
// profile up has taken it down: nothing is owed then.
//
// No bus here: the connection objects make the calls and tell this what
// BlueZ answered; this tells them when to disconnect.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bluez/bounded_wait.h"
#include "platform/runtime_error.h"

namespace velto {

inline constexpr std::string_view already_connected_error = "org.bluez.Error.AlreadyConnected";
inline constexpr std::string_view in_progress_error = "org.bluez.Error.InProgress";

// BlueZ's answer to one ConnectProfile: no error when it connected;
// `error_name` is the D-Bus name of a remote error, empty otherwise.
struct ConnectAnswer {
    std::optional<RuntimeError> error;
    std::string error_name;
};

// What velto has of a device's profile: nothing; a link (held, or a
// disconnect under way); or a link with a connect BlueZ has not answered.
enum class LinkState : std::uint8_t { none, linked, connecting };

class ProfileLinks {
public:
    using Clock = bluez::Clock;
    // Told, under the lock, whenever a device's LinkState changes.
    using Watcher = std::function<void(const std::string& path, LinkState state)>;

    explicit ProfileLinks(Watcher watcher = {}) : watcher_(std::move(watcher)) {}

    // Before a ConnectProfile: waits for a disconnect of the device to end,
    // until `deadline` or until the caller's work gives up. Returns a mark
    // for end_connect(), or why the connect may not go ahead.
    Result<std::uint64_t> begin_connect(const std::string& path, Clock::time_point deadline);

    struct ConnectEnd {
        std::optional<RuntimeError> error;  // none: the object is started and holds the profile
        bool disconnect = false;            // the caller must disconnect now
    };
    // After a ConnectProfile that its caller waited for, begun with `mark`.
    // The profile is one per device, so AlreadyConnected counts as started,
    // and so does InProgress when someone other than velto is connecting the
    // device. InProgress while a connect of ours for the device is under way
    // waits (until `deadline`, or until the caller's work gives up) for our
    // connects to be answered and ends as the last of them did. A release
    // that was put off while this connect was under way is due now when
    // nobody holds the profile.
    ConnectEnd end_connect(const std::string& path, std::uint64_t mark, const ConnectAnswer& answer,
                           Clock::time_point deadline);

    // BlueZ answered a ConnectProfile whose caller had stopped waiting (it
    // was superseded, or its limit passed). A profile that is up now is held
    // by no object for that caller, so unless another object holds it, it
    // is owed a disconnect. True when the caller must disconnect now.
    bool end_late_connect(const std::string& path, const ConnectAnswer& answer);

    // A started object goes. True when the caller must disconnect now.
    bool release(const std::string& path);

    // On the call thread, as BlueZ's answer to a ConnectProfile arrives and
    // before anyone acts on it: the order of BlueZ's answers.
    void connect_answer_arrived(const std::string& path, const ConnectAnswer& answer);

    // BlueZ answered the DisconnectProfile (`succeeded`: the profile is down)
    // or the bus gave up on it. True when the caller must disconnect again
    // now: the profile came up for nobody, or its last holder went, while the
    // disconnect was under way, and it did not take the profile down.
    bool end_disconnect(const std::string& path, bool succeeded);

    // The exit: no connect begins from now on, and every device with a
    // connect still waiting for BlueZ's answer counts as disconnecting.
    // Returns those devices, for the caller to disconnect now: BlueZ cancels
    // a connect under way when asked to disconnect, and a profile it connects
    // anyway is disconnected again when its answer comes (end_late_connect).
    std::vector<std::string> close();

    // Waits until no connect or disconnect waits for BlueZ's answer.
    bool wait_quiet(Clock::time_point deadline);

    // Waits until no device has a link left: nothing held, nothing under way.
    bool wait_empty(Clock::time_point deadline);

    std::size_t size() const;

    // Connects that begin_connect() holds back until a disconnect of their
    // device is answered.
    std::size_t connects_held_back() const;

private:
    struct Link {
        int holders = 0;     // started objects that keep the profile
        int connecting = 0;  // ConnectProfile calls not answered yet, joiners among them
        int joining = 0;     // of those, the ones waiting for another's outcome
        bool disconnecting = false;
        bool disconnect_owed = false;  // nobody holds it, but a connect was under way
        // BlueZ's last word on the profile was a disconnect that succeeded:
        // since then no connect of ours has begun, nor been answered up.
        bool known_down = false;
        std::uint64_t completed = 0;   // ConnectProfile answers so far
        std::optional<RuntimeError> last_error;  // of the last answer
        bool idle() const { return holders == 0 && connecting == 0 && !disconnecting && !disconnect_owed; }
    };

    // An InProgress answer: waits until our other connects of the device
    // have been answered and hands back how the last one went (nothing:
    // connected). Without one of ours under way, someone else is connecting
    // it: that counts as connected.
    std::optional<RuntimeError> join_other_connects(const std::string& path, std::uint64_t mark,
                                                    Clock::time_point deadline);
    // Counts the answered connect. `outcome` is recorded for joiners unless
    // `joined`; `started` when the device now counts as connected for the
    // object. True when the caller must disconnect now.
    bool finish_connect(const std::string& path, bool started, const std::optional<RuntimeError>& outcome,
                        bool joined);
    // Under the lock: one ConnectProfile of the device was answered.
    static void count_answer(Link& link, bool joined, const std::optional<RuntimeError>& outcome);
    bool take_disconnect(const std::string& path, Link& link);
    // Under the lock, after `path`'s link changed: tells the watcher when
    // its LinkState did.
    void report(const std::string& path);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Link> links_;
    std::size_t held_back_ = 0;
    bool closed_ = false;
    Watcher watcher_;
    std::map<std::string, LinkState> reported_;  // what the watcher was told, none left out
};

}  // namespace velto
