/*
 * Carries calls from page script to the PageBridge core and the answers back. The constructor
 * injects the core's script and listens for its messages; on_message gives the core the sender's
 * address, the text and a MessageReply to answer through. The core also receives post_to_main,
 * which brings work from other threads onto the main loop. Bridge::State ties these together and
 * is what the signal handler gets as its data.
 */
#include "shell/gtk/bridge.h"

#include <string>
#include <utility>

#include "glib/owned.h"
#include "shell/gtk/script_message.h"
#include "shell/gtk/script_message_transport.h"

namespace velto::gtk {
namespace {

using ReplyHandle =
    std::unique_ptr<WebKitScriptMessageReply, glib::Releaser<WebKitScriptMessageReply, webkit_script_message_reply_unref>>;

// Each message carries its own reply, which must be built in the message's
// own script context.
class MessageReply final : public PageBridge::Answer {
public:
    // Takes its own references to both, since the answer may be given long after the signal
    // handler that received them has returned.
    MessageReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(glib::ref(context)) {}

    void reply(std::string text) override {
        glib::Object<JSCValue> value(jsc_value_new_string(context_.get(), text.c_str()));
        webkit_script_message_reply_return_value(reply_.get(), value.get());
    }
    void refuse(std::string_view why) override {
        // A string_view need not end in a NUL, which the C call below relies on, hence the copy.
        const std::string text(why);
        webkit_script_message_reply_return_error_message(reply_.get(), text.c_str());
    }

private:
    ReplyHandle reply_;
    glib::Object<JSCContext> context_;
};

// Replies come from worker threads; the web view is the main thread's, so
// each one is queued to the default main context (never run in place: a
// worker may briefly be able to acquire that context itself).
void post_to_main(std::function<void()> task) {
    GSource* source = g_idle_source_new();
    // An idle source starts at G_PRIORITY_DEFAULT_IDLE, behind GTK's redraws; at default priority
    // a reply does not wait for the loop to fall idle.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // The source owns the heap copy of the task and deletes it when the source is destroyed,
    // whether or not the task ever ran.
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, nullptr);
    // The context holds its own reference after the attach, so only the creator's is dropped here.
    g_source_unref(source);
}

}  // namespace

// Kept on the heap at a fixed address: both the weak pointer to the view and the signal handler's
// data point into it.
struct Bridge::State {
    std::shared_ptr<PageBridge> core;
    WebKitWebView* view;  // weak: cleared when the view goes
    // A reference of its own, so the destructor can still disconnect the signal when the view has
    // gone first.
    glib::Object<WebKitUserContentManager> content;
    gulong message_signal = 0;
};

namespace {

// The source is read from the view, not from the message, so a page cannot claim another address;
// with no view or no URI it is empty. A message that is not a text still reaches the core, as
// nullopt, together with its reply. TRUE tells WebKit that the reply is taken care of, now or
// later.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* state = static_cast<Bridge::State*>(data);
    const char* source = state->view != nullptr ? webkit_web_view_get_uri(state->view) : nullptr;
    const auto text = script_message_text(message);
    state->core->receive(source != nullptr ? source : "", text ? std::optional<std::string_view>(*text) : std::nullopt,
                         std::make_unique<MessageReply>(reply, jsc_value_get_context(message)));
    return TRUE;
}

}  // namespace

Bridge::Bridge(Application& app, WebKitWebView* view, Origin origin, std::function<void()> page_called)
    : state_(new State{PageBridge::create(app, std::move(origin),
                                          {std::string(script_message_transport), CallIds::none, post_to_main},
                                          std::move(page_called)),
                       view, glib::ref(webkit_web_view_get_user_content_manager(view))}) {
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&state_->view));
    WebKitUserContentManager* content = state_->content.get();

    // WebKit injects the script only into documents matching this null-terminated list, so a
    // foreign page in the view does not get it.
    const std::string only_app = state_->core->origin().url("/*");
    const char* allow[] = {only_app.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(state_->core->script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_handler_name, nullptr);
    const std::string signal = std::string("script-message-with-reply-received::") + bridge_handler_name;
    state_->message_signal = g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), state_.get());
}

Bridge::~Bridge() {
    g_signal_handler_disconnect(state_->content.get(), state_->message_signal);
    // Without this, a view that outlives the bridge would later write null into the freed State.
    // If the view went first, the pointer is already null and there is nothing to remove.
    if (state_->view != nullptr) {
        g_object_remove_weak_pointer(G_OBJECT(state_->view), reinterpret_cast<gpointer*>(&state_->view));
    }
}

std::weak_ptr<PageBridge> Bridge::core() const { return state_->core; }

}  // namespace velto::gtk
