#include "shell/gtk/bridge.h"

#include <string>
#include <utility>
#include <variant>

#include "app/invoke_script.h"
#include "app/web_messages.h"
#include "glib/owned.h"
#include "shell/gtk/page_calls.h"

namespace velto::gtk {
namespace {

using ReplyHandle =
    std::unique_ptr<WebKitScriptMessageReply, glib::Releaser<WebKitScriptMessageReply, webkit_script_message_reply_unref>>;

struct PendingCall {
    ReplyHandle reply;
    glib::Object<JSCContext> context;  // the message's own context: replies must be built in it
};

void send_reply(PendingCall& call, bool ok, const std::string& value_json) {
    const std::string text = reply_text(ok, value_json);
    glib::Object<JSCValue> value(jsc_value_new_string(call.context.get(), text.c_str()));
    webkit_script_message_reply_return_value(call.reply.get(), value.get());
}

}  // namespace

struct Bridge::State : std::enable_shared_from_this<Bridge::State> {
    Application& app;
    WebKitWebView* view;  // weak: cleared when the view goes
    glib::Object<WebKitUserContentManager> content;
    AppOrigin origin;
    std::string token = new_call_token();
    PendingCalls<PendingCall> calls;
    gulong message_signal = 0;
    gulong load_signal = 0;
    gulong crash_signal = 0;

    State(Application& a, WebKitWebView* v, AppOrigin o)
        : app(a), view(v), content(glib::ref(webkit_web_view_get_user_content_manager(v))), origin(std::move(o)) {}

    void settle(std::uint64_t id, const CommandReply& reply) {
        auto call = calls.close(id);
        if (!call) return;  // already answered for a page that went away
        send_reply(*call, reply.success, reply.value_json());
    }

    // Pending replies must not outlive their document: answering them after
    // the next load has begun stalled that load, so every call still open is
    // answered now and the late results are dropped.
    void settle_all() {
        const std::string gone = CommandReply::failure(page_replaced_text).value_json();
        for (auto& call : calls.take_all()) send_reply(call, false, gone);
    }

    void receive(JSCValue* message, WebKitScriptMessageReply* reply);
};

namespace {

struct ReplyJob {
    std::weak_ptr<Bridge::State> bridge;
    std::uint64_t id;
    CommandReply reply;
};

// Replies come from worker threads; the web view is the main thread's, so
// each one is queued to the default main context (never run in place: a
// worker may briefly be able to acquire that context itself).
void post_to_main(ReplyJob* job) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* job = static_cast<ReplyJob*>(data);
            if (auto bridge = job->bridge.lock()) bridge->settle(job->id, job->reply);
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<ReplyJob*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    static_cast<Bridge::State*>(data)->receive(message, reply);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_STARTED) static_cast<Bridge::State*>(data)->settle_all();
}

gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    static_cast<Bridge::State*>(data)->settle_all();
    return FALSE;
}

}  // namespace

void Bridge::State::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
    // The handler exists in every frame of every page the view shows; only
    // the top frame of the app's own page holds the token.
    if (view == nullptr || !is_app_uri(origin, webkit_web_view_get_uri(view))) {
        webkit_script_message_reply_return_error_message(reply, foreign_caller_text);
        return;
    }
    auto call = read_page_call(message, token);
    if (auto* refused = std::get_if<std::string>(&call)) {
        webkit_script_message_reply_return_error_message(reply, refused->c_str());
        return;
    }
    auto& [name, args] = std::get<PageCall>(call);
    const std::uint64_t id = calls.open(PendingCall{ReplyHandle(webkit_script_message_reply_ref(reply)),
                                                    glib::ref(jsc_value_get_context(message))});
    std::weak_ptr<State> self = weak_from_this();
    app.invoke(name, args, [self, id](CommandReply result) {
        post_to_main(new ReplyJob{self, id, std::move(result)});
    });
}

Bridge::Bridge(Application& app, WebKitWebView* view, AppOrigin origin)
    : state_(std::make_shared<State>(app, view, std::move(origin))) {
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&state_->view));
    WebKitUserContentManager* content = state_->content.get();

    const std::string only_app = state_->origin.scheme + "://" + state_->origin.host + "/*";
    const char* allow[] = {only_app.c_str(), nullptr};
    const std::string script_text = invoke_script(BridgeTransport::webkit_reply_handler, state_->token);
    WebKitUserScript* script = webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_handler_name, nullptr);
    const std::string signal = std::string("script-message-with-reply-received::") + bridge_handler_name;
    state_->message_signal = g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), state_.get());
    state_->load_signal = g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state_.get());
    state_->crash_signal =
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state_.get());
}

Bridge::~Bridge() {
    g_signal_handler_disconnect(state_->content.get(), state_->message_signal);
    if (state_->view != nullptr) {
        g_signal_handler_disconnect(state_->view, state_->load_signal);
        g_signal_handler_disconnect(state_->view, state_->crash_signal);
        g_object_remove_weak_pointer(G_OBJECT(state_->view), reinterpret_cast<gpointer*>(&state_->view));
    }
    state_->settle_all();
}

}  // namespace velto::gtk
