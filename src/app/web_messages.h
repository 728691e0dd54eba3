// The messages of the web-message bridge (WebView2): a call is the JSON text
// {"id": <text or number>, "token": <the script's token>, "name": <text>,
// "args": <the argument object as JSON text>}, its reply the JSON text
// {"id": <the call's id>, "ok": <bool>, "value": <JSON>}. The arguments
// travel as text so that the router reads them exactly as it does for every
// other shell, and the reply's value is the router's own text, so its keys
// keep their order. Pure text handling, tested on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/command_reply.h"

namespace velto {

// Longest call the page's script sends, in UTF-16 code units (JavaScript
// string length). Argument objects above 1 MiB are refused by the router
// anyway; this only keeps a runaway message off the UI thread.
inline constexpr std::size_t max_web_message_chars = std::size_t{4} << 20;

struct WebMessageCall {
    Json id;                // echoed back in the reply
    std::string name;
    std::string args_json;  // the argument object as JSON text
};

// A message that names an id but is not a call to answer: it is answered
// with the failure `text` so the caller's promise settles.
struct WebMessageRefusal {
    Json id;
    std::string text;
};

// A message that cannot be answered at all (not JSON, not an object, no
// usable id, too long): it is dropped.
struct WebMessageDropped {
    std::string reason;
};

using ParsedWebMessage = std::variant<WebMessageCall, WebMessageRefusal, WebMessageDropped>;

// Reads one message as posted by the invoke script carrying `token`. `text`
// is UTF-8.
ParsedWebMessage parse_web_message(std::string_view text, std::string_view token);

// The reply text for the call `id`: {"id":…,"ok":…,"value":<value_json>}.
std::string web_message_reply(const Json& id, bool ok, std::string_view value_json);

// Calls waiting for their reply. Each open call gets a ticket that is never
// reused, so closing a ticket finds the call at most once: a reply arrives
// exactly once, and a result that comes after its page was replaced (all
// tickets taken by take_all) is dropped.
template <class Call>
class PendingCalls {
public:
    std::uint64_t open(Call call) {
        const std::uint64_t ticket = next_++;
        calls_.emplace(ticket, std::move(call));
        return ticket;
    }

    // The call for `ticket`, removed; nothing when it was already closed.
    std::optional<Call> close(std::uint64_t ticket) {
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
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, Call> calls_;
};

}  // namespace velto
