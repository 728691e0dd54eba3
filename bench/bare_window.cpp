// The benchmarks' baseline: a bare WebKitGTK window showing velto's own
// built page through the same kind of scheme, with the same window and web
// view settings, and the least bridge that can serve the page: one
// reply-style handler answering at once, on the main thread, from canned
// data. Whatever velto costs beyond this is its own (router, worker pool,
// BlueZ runtime, tray).
//
// BARE_WINDOW_DEVICES holds the JSON answer to list_bluetooth_devices
// (default "[]"); listen_to_device and stop_listening succeed at once, and
// get_connection_status answers "Active" between them, null otherwise.
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/command_names.h"
#include "app/config.h"
#include "core/assets.h"
#include "glib/owned.h"
#include "probe.h"
#include "shell/common/invoke_script.h"
#include "shell/common/web_messages.h"
#include "shell/gtk/asset_scheme.h"
#include "shell/gtk/main_window.h"
#include "shell/gtk/script_message.h"
#include "shell/gtk/script_message_transport.h"

namespace {

struct Page {
    std::string devices_json;
    std::string token = velto::new_call_token();
    bool listening = false;
};

// Answers as velto's bridge does: the same call format, token check and
// reply text, but at once and from canned data.
gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* page = static_cast<Page*>(data);
    const auto message_text = velto::gtk::script_message_text(message);
    if (!message_text) {
        webkit_script_message_reply_return_error_message(reply, velto::foreign_caller_text);
        return TRUE;
    }
    auto call = velto::parse_web_message(*message_text, page->token, velto::CallIds::none);
    if (!std::holds_alternative<velto::WebMessageCall>(call)) {
        webkit_script_message_reply_return_error_message(reply, velto::foreign_caller_text);
        return TRUE;
    }
    const std::string& command = std::get<velto::WebMessageCall>(call).name;
    const auto ok = [](std::string_view value) { return velto::web_message_reply(std::nullopt, true, value); };
    std::string text;
    if (command == velto::commands::list_bluetooth_devices) {
        text = ok(page->devices_json);
    } else if (command == velto::commands::get_connection_status) {
        text = ok(page->listening ? "\"Active\"" : "null");
    } else if (command == velto::commands::listen_to_device || command == velto::commands::stop_listening) {
        page->listening = command == velto::commands::listen_to_device;
        text = ok("null");
    } else {
        text = velto::web_message_reply(std::nullopt, false, "\"Command " + command + " not found\"");
    }
    velto::glib::Object<JSCValue> value(jsc_value_new_string(jsc_value_get_context(message), text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
    return TRUE;
}

}  // namespace

int main() {
    const velto::AppConfig config = velto::build_config();
    const char* devices = std::getenv("BARE_WINDOW_DEVICES");
    auto* page = new Page{devices != nullptr && *devices != '\0' ? devices : "[]"};

    g_set_prgname("velto-bare-window");
    if (!gtk_init_check(nullptr, nullptr)) {
        g_printerr("velto-bare-window: cannot open the display\n");
        return 1;
    }
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_sandbox_enabled(context, TRUE);  // as velto's
    // velto's own scheme handler: the same table, the same responses.
    static const velto::Origin origin = velto::gtk::page_origin();
    velto::gtk::register_asset_scheme(context, origin, config.assets);

    // velto's own web view settings, and the same fixed inner size.
    WebKitWebView* view = velto::gtk::create_app_view(config.window, context, false);

    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    const std::string title(config.window.title);
    gtk_window_set_title(window, title.c_str());
    gtk_widget_set_size_request(GTK_WIDGET(view), config.window.width, config.window.height);
    gtk_window_set_resizable(window, config.window.resizable);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_window_present(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));

    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    const std::string app_pages = origin.url("/*");
    const char* allow[] = {app_pages.c_str(), nullptr};
    const std::string invoke = velto::invoke_script(velto::gtk::script_message_transport, page->token);
    WebKitUserScript* script = webkit_user_script_new(invoke.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "velto", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::velto", G_CALLBACK(on_call), page);

    velto::bench::install_probe(context, view);
    const std::string url = origin.url(config.window.page_path);
    webkit_web_view_load_uri(view, url.c_str());
    gtk_main();
    return 0;
}
