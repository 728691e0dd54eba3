// The page bridge's bookkeeping of the calls to the native side that wait
// for their reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace velto {

// Calls waiting for their reply. Each open call gets a ticket that is never
// reused, so closing a ticket finds the call at most once: a reply arrives
// exactly once, and a result that comes after its page was replaced (all
// tickets taken by take_all) is dropped.
template <class Call>
class PendingCalls {
public:
    using Ticket = std::uint64_t;

    Ticket open(Call call) {
        const Ticket ticket = next_++;
        calls_.emplace(ticket, std::move(call));
        return ticket;
    }

    // The call for `ticket`, removed; nothing when it was already closed.
    std::optional<Call> close(Ticket ticket) {
        auto it = calls_.find(ticket);
        if (it == calls_.end()) return std::nullopt;
        Call call = std::move(it->second);
        calls_.erase(it);
        return call;
    }

    // Every open call, oldest first; afterwards none is open.
    std::vector<Call> take_all() {
        std::vector<Call> all;
        all.reserve(calls_.size());
        for (auto& [ticket, call] : calls_) all.push_back(std::move(call));
        calls_.clear();
        return all;
    }

    std::size_t size() const { return calls_.size(); }

private:
    Ticket next_ = 1;
    std::map<Ticket, Call> calls_;
};

}  // namespace velto
