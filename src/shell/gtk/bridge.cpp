#include "shell/gtk/bridge.h"

#include "shell/gtk/invoke_script.h"

#include <map>
#include <string>
#include <utility>

namespace velto::gtk {
namespace {


// The answer for calls whose page went away (reload or navigation) first.
constexpr const char* page_gone_text = "the page was replaced before the reply arrived";

struct PendingCall {
    WebKitScriptMessageReply* reply;
    JSCContext* context;  // the message's own context: replies must be built in it
};

void finish(PendingCall& call, bool ok, const std::string& value_json) {
    JSCValue* value = jsc_value_new_from_json(call.context, value_json.c_str());
    if (value == nullptr || jsc_context_get_exception(call.context) != nullptr) {
        jsc_context_clear_exception(call.context);
        if (value != nullptr) g_object_unref(value);
        value = jsc_value_new_null(call.context);
    }
    JSCValue* flag = jsc_value_new_boolean(call.context, ok);
    JSCValue* result = jsc_value_new_object(call.context, nullptr, nullptr);
    jsc_value_object_set_property(result, "ok", flag);
    jsc_value_object_set_property(result, "value", value);
    webkit_script_message_reply_return_value(call.reply, result);
    g_object_unref(result);
    g_object_unref(flag);
    g_object_unref(value);
    webkit_script_message_reply_unref(call.reply);
    g_object_unref(call.context);
}

std::string property_json(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    char* json = jsc_value_to_json(value, 0);
    std::string text = json != nullptr ? json : "null";  // unserialisable: let the router reject it
    g_free(json);
    jsc_context_clear_exception(jsc_value_get_context(object));
    g_object_unref(value);
    return text;
}

std::string property_text(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    char* text = jsc_value_to_string(value);
    std::string result = text != nullptr ? text : "";
    g_free(text);
    jsc_context_clear_exception(jsc_value_get_context(object));
    g_object_unref(value);
    return result;
}

}  // namespace

struct Bridge::State : std::enable_shared_from_this<Bridge::State> {
    Application& app;
    WebKitWebView* view;  // weak: cleared when the view goes
    WebKitUserContentManager* content;
    AppOrigin origin;
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, PendingCall> calls;
    gulong message_signal = 0;
    gulong load_signal = 0;
    gulong crash_signal = 0;

    State(Application& a, WebKitWebView* v, AppOrigin o)
        : app(a), view(v), content(webkit_web_view_get_user_content_manager(v)), origin(std::move(o)) {}

    void settle(std::uint64_t id, const CommandReply& reply) {
        auto it = calls.find(id);
        if (it == calls.end()) return;  // already answered for a page that went away
        PendingCall call = it->second;
        calls.erase(it);
        finish(call, reply.success, reply.value_json());
    }

    // Pending replies must not outlive their document: answering them after
    // the next load has begun stalled that load, so every call still open is
    // answered now and the late results are dropped.
    void settle_all() {
        auto open = std::move(calls);
        calls.clear();
        const std::string gone = CommandReply::failure(page_gone_text).value_json();
        for (auto& [id, call] : open) finish(call, false, gone);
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
    if (view == nullptr || !is_app_uri(origin, webkit_web_view_get_uri(view))) {
        webkit_script_message_reply_return_error_message(reply, "only the app's own page may call its commands");
        return;
    }
    if (!jsc_value_is_object(message)) {
        webkit_script_message_reply_return_error_message(reply, "a call is an object {name, args}");
        return;
    }
    const std::string name = property_text(message, "name");
    const std::string args = property_json(message, "args");
    const std::uint64_t id = next_id++;
    calls.emplace(id, PendingCall{webkit_script_message_reply_ref(reply),
                                  JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))});
    std::weak_ptr<State> self = weak_from_this();
    app.handle_call(name, args, [self, id](CommandReply result) {
        post_to_main(new ReplyJob{self, id, std::move(result)});
    });
}

Bridge::Bridge(Application& app, WebKitWebView* view, AppOrigin origin)
    : state_(std::make_shared<State>(app, view, std::move(origin))) {
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&state_->view));
    WebKitUserContentManager* content = state_->content;
    g_object_ref(content);

    const std::string only_app = state_->origin.scheme + "://" + state_->origin.host + "/*";
    const char* allow[] = {only_app.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(invoke_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
    g_signal_handler_disconnect(state_->content, state_->message_signal);
    if (state_->view != nullptr) {
        g_signal_handler_disconnect(state_->view, state_->load_signal);
        g_signal_handler_disconnect(state_->view, state_->crash_signal);
        g_object_remove_weak_pointer(G_OBJECT(state_->view), reinterpret_cast<gpointer*>(&state_->view));
    }
    state_->settle_all();
    g_object_unref(state_->content);
}

}  // namespace velto::gtk
