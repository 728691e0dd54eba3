// The page's way to the commands, written once for every shell: the call
// token, the calls waiting for their reply (each answered exactly once, all
// failed when their page is replaced, results that come later dropped) and
// every reply text. A shell supplies only its transport: the invoke script's
// send function, how one message is answered, and a way onto its UI thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/application.h"
#include "shell/common/origin.h"
#include "shell/common/pending_calls.h"
#include "shell/common/web_messages.h"

namespace velto {

class PageBridge : public std::enable_shared_from_this<PageBridge> {
public:
    // How the shell answers one message of the page. UI thread only.
    class Answer {
    public:
        virtual ~Answer() = default;
        // The reply text for the message's call.
        virtual void reply(std::string text) = 0;
        // The message gets no reply; `why` says why. A web view whose every
        // message has its own reply answers it with that text; one that
        // matches replies to calls by id sends nothing.
        virtual void refuse(std::string_view why) = 0;
    };

    struct Transport {
        std::string script;  // the send function of the invoke script
        CallIds ids;         // whether replies are matched to calls by id
        // Runs `task` later on the UI thread, never in place. Called from
        // worker threads.
        std::function<void(std::function<void()>)> post_to_ui;
    };

    // `page_called` runs whenever a document of `origin` posts a message.
    // UI thread only; `app` outlives the bridge.
    static std::shared_ptr<PageBridge> create(Application& app, Origin origin, Transport transport,
                                              std::function<void()> page_called = {});
    // Fails every call still open.
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    const Origin& origin() const { return origin_; }
    // What the shell injects at document start into the top frame of the
    // origin's documents.
    const std::string& script() const { return script_; }

    // One message from a page: `source` is the URL of the document that
    // posted it, `text` the message when it was a text. Only the top
    // document of the origin with the script's token reaches the commands.
    void receive(std::string_view source, std::optional<std::string_view> text, std::unique_ptr<Answer> answer);

    // The page is about to be replaced: every open call is failed now, and
    // the listening ends once a page of this bridge has called a command.
    void page_replaced();
    // The view is gone: open calls are dropped unanswered.
    void detach();

    std::size_t open_calls() const { return calls_.size(); }

private:
    struct Call {
        std::optional<Json> id;
        std::unique_ptr<Answer> answer;
    };

    PageBridge(Application& app, Origin origin, Transport transport, std::function<void()> page_called);
    // Sends `reply` to the call of `ticket`, unless that call was failed
    // meanwhile (its page was replaced).
    void answer_if_open(PendingCalls<Call>::Ticket ticket, const CommandReply& reply);
    void fail_open_calls();
    static void send(Call& call, const CommandReply& reply);

    Application& app_;
    const Origin origin_;
    const std::string token_;
    const std::string script_;
    const CallIds ids_;
    std::function<void(std::function<void()>)> post_to_ui_;
    std::function<void()> page_called_;
    PendingCalls<Call> calls_;
    bool page_used_commands_ = false;
};

}  // namespace velto
