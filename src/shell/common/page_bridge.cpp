#include "shell/common/page_bridge.h"

#include <utility>
#include <variant>

#include "shell/common/invoke_script.h"

namespace velto {

std::shared_ptr<PageBridge> PageBridge::create(Application& app, Origin origin, Transport transport,
                                               std::function<void()> page_called) {
    return std::shared_ptr<PageBridge>(
        new PageBridge(app, std::move(origin), std::move(transport), std::move(page_called)));
}

PageBridge::PageBridge(Application& app, Origin origin, Transport transport, std::function<void()> page_called)
    : app_(app),
      origin_(std::move(origin)),
      token_(new_call_token()),
      script_(invoke_script(transport.script, token_)),
      ids_(transport.ids),
      post_to_ui_(std::move(transport.post_to_ui)),
      page_called_(std::move(page_called)) {}

PageBridge::~PageBridge() { fail_open_calls(); }

void PageBridge::send(Call& call, const CommandReply& reply) {
    call.answer->reply(web_message_reply(call.id, reply.success, reply.value_json()));
}

void PageBridge::receive(std::string_view source, std::optional<std::string_view> text,
                         std::unique_ptr<Answer> answer) {
    // The handler exists in every frame of every page the view shows, but
    // only the app's own documents are answered at all.
    if (!origin_.contains(source)) {
        answer->refuse(foreign_caller_text);
        return;
    }
    if (page_called_) page_called_();
    // The script posts texts only.
    if (!text) {
        answer->refuse(foreign_caller_text);
        return;
    }
    ParsedWebMessage parsed = parse_web_message(*text, token_, ids_);
    if (auto* refusal = std::get_if<WebMessageRefusal>(&parsed)) {
        // A caller that named its id is told by a reply; otherwise only the
        // web view's own answer to the message can say it.
        if (refusal->id) {
            Call call{std::move(refusal->id), std::move(answer)};
            send(call, CommandReply::failure(std::move(refusal->text)));
        } else {
            answer->refuse(refusal->text);
        }
        return;
    }
    auto& request = std::get<WebMessageCall>(parsed);
    page_used_commands_ = true;
    const auto ticket = calls_.open(Call{std::move(request.id), std::move(answer)});
    app_.invoke(request.name, request.args_json,
                [self = weak_from_this(), post = post_to_ui_, ticket](CommandReply reply) {
                    post([self, ticket, reply = std::move(reply)] {
                        if (auto bridge = self.lock()) bridge->answer_if_open(ticket, reply);
                    });
                });
}

void PageBridge::answer_if_open(PendingCalls<Call>::Ticket ticket, const CommandReply& reply) {
    if (auto call = calls_.close(ticket)) send(*call, reply);
}

void PageBridge::page_replaced() {
    fail_open_calls();
    // The next document starts showing no listening, so nothing may play:
    // whatever replaces the page (a reload, a navigation, the reload after a
    // crash) ends the listening its commands began.
    if (page_used_commands_) {
        page_used_commands_ = false;
        app_.end_listening();
    }
}

void PageBridge::fail_open_calls() {
    const auto gone = CommandReply::failure(page_replaced_text);
    for (Call& call : calls_.take_all()) send(call, gone);
}

void PageBridge::detach() { calls_.take_all(); }

}  // namespace velto
