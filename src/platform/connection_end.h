#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace velto {

// The once-only news that a connection ended on its own, for the
// implementations of PlaybackConnection::on_end: the callback runs once, on
// the thread that reports the end, or at once when it is given after the
// end. Thread-safe; the callback runs outside the lock.
class ConnectionEnd {
public:
    void on_end(std::function<void()> ended) {
        {
            std::lock_guard lock(mutex_);
            if (!ended_) {
                on_end_ = std::move(ended);
                return;
            }
        }
        ended();
    }

    // The end came. The first time, hands out the callback to run (an empty
    // one when none was given yet: it runs at once when given); nothing
    // after that.
    std::optional<std::function<void()>> take() {
        std::lock_guard lock(mutex_);
        if (ended_) return std::nullopt;
        ended_ = true;
        return std::exchange(on_end_, nullptr);
    }

    // Nobody is told any more (a callback already under way runs on).
    void forget() {
        std::lock_guard lock(mutex_);
        on_end_ = nullptr;
    }

private:
    std::mutex mutex_;
    bool ended_ = false;
    std::function<void()> on_end_;
};

}  // namespace velto
