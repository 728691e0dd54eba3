/*
 * Tracks, per device path, who holds the profile and which bus calls are unanswered, and derives
 * from that when a disconnect is due. A caller runs begin_connect, makes its call, then passes the
 * answer to end_connect, or to end_late_connect if it stopped waiting; a started object later
 * calls release. When told to disconnect, the link is already marked disconnecting, so the caller
 * has to make the call and finish with end_disconnect. One mutex guards all this state.
 */
#include "platform/bluez/profile_links.h"

#include <utility>

#include "platform/bluez/bluez_error.h"

namespace velto {
namespace {

// The answer leaves the profile up: connected, or up already.
bool brings_up(const ConnectAnswer& answer) { return !answer.error || answer.error_name == already_connected_error; }

}  // namespace

Result<std::uint64_t> ProfileLinks::begin_connect(const std::string& path, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (closed_) return RuntimeError{bluez::code_failure, "velto is ending"};
    // BlueZ refuses a connect while the profile is disconnecting
    // ("br-connection-busy"), also after velto stopped waiting for the
    // disconnect's answer.
    const bool held_back = links_[path].disconnecting;
    if (held_back) ++held_back_;
    // The entry is looked up on every check because take_disconnect may erase it during the wait;
    // a recreated blank one reads as not disconnecting.
    auto ended = bluez::wait_bounded(lock, changed_, deadline, [&] { return !links_[path].disconnecting; });
    if (held_back) --held_back_;
    if (ended) {
        // The lookups above may have created this entry; left behind, it would keep wait_empty
        // from succeeding.
        if (links_[path].idle()) links_.erase(path);
        report(path);
        return *ended;
    }
    Link& link = links_[path];
    ++link.connecting;
    link.known_down = false;
    report(path);
    // The count of answers so far. The raised connecting count keeps the entry from being erased,
    // so join_other_connects can compare against this mark later.
    return link.completed;
}

ProfileLinks::ConnectEnd ProfileLinks::end_connect(const std::string& path, std::uint64_t mark,
                                                   const ConnectAnswer& answer, Clock::time_point deadline) {
    std::optional<RuntimeError> outcome = answer.error;
    const bool joined = answer.error_name == in_progress_error;
    if (joined) outcome = join_other_connects(path, mark, deadline);
    if (answer.error_name == already_connected_error) outcome.reset();
    const bool disconnect = finish_connect(path, !outcome, outcome, joined);
    return {std::move(outcome), disconnect};
}

std::optional<RuntimeError> ProfileLinks::join_other_connects(const std::string& path, std::uint64_t mark,
                                                              Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    Link& link = links_[path];
    ++link.joining;
    // Joiners count in both numbers, so they never wait for each other: with 3 connecting and 2
    // joining, one real answer makes it 2 and 2. A joiner that leaves lowers joining first, and
    // finish_connect then lowers connecting and notifies the rest.
    auto ended = bluez::wait_bounded(lock, changed_, deadline, [&] { return link.connecting == link.joining; });
    --link.joining;
    if (ended) return ended;
    // With mark 3 and completed still 3, none of our connects was answered meanwhile, so the one
    // in progress is someone else's.
    if (link.completed == mark) return std::nullopt;
    return link.last_error;
}

bool ProfileLinks::finish_connect(const std::string& path, bool started, const std::optional<RuntimeError>& outcome,
                                  bool joined) {
    bool disconnect = false;
    {
        std::lock_guard lock(mutex_);
        Link& link = links_[path];
        count_answer(link, joined, outcome);
        if (started) {
            ++link.holders;
            // The new holder takes over the profile, which cancels a disconnect put off by an
            // earlier release.
            link.disconnect_owed = false;
        } else {
            disconnect = take_disconnect(path, link);
        }
        report(path);
    }
    changed_.notify_all();
    return disconnect;
}

bool ProfileLinks::end_late_connect(const std::string& path, const ConnectAnswer& answer) {
    const bool connected = brings_up(answer);
    const bool joined = answer.error_name == in_progress_error;
    bool disconnect = false;
    {
        std::lock_guard lock(mutex_);
        Link& link = links_[path];
        count_answer(link, joined, connected ? std::nullopt : answer.error);
        if (!joined && connected && link.holders == 0) link.disconnect_owed = true;
        // This may erase the entry and leave `link` dangling, so report looks the path up afresh.
        disconnect = take_disconnect(path, link);
        report(path);
    }
    changed_.notify_all();
    return disconnect;
}

bool ProfileLinks::release(const std::string& path) {
    bool disconnect = false;
    {
        std::lock_guard lock(mutex_);
        Link& link = links_[path];
        --link.holders;
        // Going from 2 holders to 1 owes nothing; from 1 to 0 owes a disconnect, which
        // take_disconnect may still put off.
        link.disconnect_owed = link.holders == 0;
        disconnect = take_disconnect(path, link);
        report(path);
    }
    changed_.notify_all();
    return disconnect;
}

void ProfileLinks::connect_answer_arrived(const std::string& path, const ConnectAnswer& answer) {
    std::lock_guard lock(mutex_);
    // Uses find so that an answer for a forgotten device creates no entry.
    auto link = links_.find(path);
    if (brings_up(answer) && link != links_.end()) link->second.known_down = false;
}

bool ProfileLinks::end_disconnect(const std::string& path, bool succeeded) {
    bool disconnect = false;
    {
        std::lock_guard lock(mutex_);
        Link& link = links_[path];
        link.disconnecting = false;
        // A failure leaves known_down alone, so a disconnect that became owed meanwhile is handed
        // out again below.
        if (succeeded) link.known_down = true;
        disconnect = take_disconnect(path, link);
        report(path);
    }
    changed_.notify_all();
    return disconnect;
}

std::vector<std::string> ProfileLinks::close() {
    std::vector<std::string> undo;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (auto& [path, link] : links_) {
            // Links that are merely held are left to release. The marked ones still have
            // connecting above 0, so their LinkState is unchanged and needs no report.
            if (link.connecting == 0 || link.disconnecting) continue;
            link.disconnecting = true;
            undo.push_back(path);
        }
    }
    changed_.notify_all();
    return undo;
}

bool ProfileLinks::wait_quiet(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] {
        for (const auto& [path, link] : links_) {
            // Held profiles don't count here, unlike in wait_empty.
            if (link.connecting > 0 || link.disconnecting || link.disconnect_owed) return false;
        }
        return true;
    });
}

bool ProfileLinks::wait_empty(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return links_.empty(); });
}

std::size_t ProfileLinks::size() const {
    std::lock_guard lock(mutex_);
    return links_.size();
}

std::size_t ProfileLinks::connects_held_back() const {
    std::lock_guard lock(mutex_);
    return held_back_;
}

void ProfileLinks::report(const std::string& path) {
    if (!watcher_) return;
    const auto found = links_.find(path);
    LinkState state = LinkState::none;
    if (found != links_.end() && !found->second.idle()) {
        state = found->second.connecting > 0 ? LinkState::connecting : LinkState::linked;
    }
    const auto told = reported_.find(path);
    if (state == (told == reported_.end() ? LinkState::none : told->second)) return;
    if (state == LinkState::none) {
        // `told` is a real entry here: a missing one counts as none and has already returned
        // above.
        reported_.erase(told);
    } else {
        reported_[path] = state;
    }
    // Runs with mutex_ held, so the watcher must not call back into this object.
    watcher_(path, state);
}

void ProfileLinks::count_answer(Link& link, bool joined, const std::optional<RuntimeError>& outcome) {
    --link.connecting;
    if (joined) return;  // a joiner's outcome is another's
    ++link.completed;
    link.last_error = outcome;
}

// A connect under way may yet answer AlreadyConnected for the same
// profile, so the disconnect waits for it; and so it does for a disconnect
// under way (the exit's, sent while the connect was), as BlueZ would answer
// a second one InProgress.
bool ProfileLinks::take_disconnect(const std::string& path, Link& link) {
    // Covers a late connect answer handled after a newer disconnect succeeded: the profile is
    // already down, so the debt is dropped.
    if (link.known_down && link.holders == 0) link.disconnect_owed = false;
    if (!link.disconnect_owed || link.holders > 0 || link.connecting > 0 || link.disconnecting) {
        if (link.idle()) links_.erase(path);
        return false;
    }
    link.disconnect_owed = false;
    // Set under the same lock as the decision, so two callers can't both be told to disconnect.
    link.disconnecting = true;
    return true;
}

}  // namespace velto
