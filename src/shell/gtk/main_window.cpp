#include "shell/gtk/main_window.h"

#include <string>

#include "glib/owned.h"

namespace velto::gtk {
namespace {

struct WindowShape {
    bool resizable;
    bool maximizable;
    bool minimizable;
    bool closable;
};

// Window-manager functions and buttons follow the definition; they can only
// be set once the window has its GDK window.
void on_realize(GtkWidget* widget, gpointer data) {
    const auto* shape = static_cast<const WindowShape*>(data);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    // With GDK_FUNC_ALL / GDK_DECOR_ALL set, the other bits name what is left out.
    int functions = GDK_FUNC_ALL;
    int decorations = GDK_DECOR_ALL;
    if (!shape->resizable) {
        functions |= GDK_FUNC_RESIZE;
        decorations |= GDK_DECOR_RESIZEH;
    }
    if (!shape->maximizable) {
        functions |= GDK_FUNC_MAXIMIZE;
        decorations |= GDK_DECOR_MAXIMIZE;
    }
    if (!shape->minimizable) {
        functions |= GDK_FUNC_MINIMIZE;
        decorations |= GDK_DECOR_MINIMIZE;
    }
    if (!shape->closable) functions |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(functions));
    gdk_window_set_decorations(gdk_window, static_cast<GdkWMDecoration>(decorations));
}

}  // namespace

WebKitWebView* create_app_view(const WindowConfig& config, WebKitWebContext* context,
                               bool controlled_by_automation) {
    const glib::Object<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), config.devtools);
    webkit_settings_set_enable_javascript(settings.get(), TRUE);
    webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    // The page is a short list whose only motion is a dot changing a few
    // times a second. Composited drawing renders the whole view for every
    // such change, in software (Mesa) where there is no GPU, costing tens of
    // times more than painting the few pixels that changed.
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // A new view is a floating widget: the window it goes into takes it.
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings.get(),
                                        "is-controlled-by-automation", controlled_by_automation, nullptr));
}

MainWindow create_main_window(const WindowConfig& config, WebKitWebContext* context, GdkPixbuf* icon,
                              bool controlled_by_automation) {
    WebKitWebView* view = create_app_view(config, context, controlled_by_automation);
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    const std::string title(config.title);
    gtk_window_set_title(window, title.c_str());
    if (icon != nullptr) gtk_window_set_icon(window, icon);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_accept_focus(window, TRUE);
    gtk_window_set_focus_on_map(window, config.focus);
    if (config.resizable) {
        gtk_window_set_default_size(window, config.width, config.height);
    } else {
        // A fixed window takes its content's size, so the view asks for the
        // inner size and the window manager is given min = max.
        gtk_widget_set_size_request(GTK_WIDGET(view), config.width, config.height);
    }
    gtk_window_set_resizable(window, config.resizable);

    auto* shape = new WindowShape{config.resizable, config.maximizable, config.minimizable, config.closable};
    g_signal_connect_data(window, "realize", G_CALLBACK(on_realize), shape,
                          [](gpointer p, GClosure*) { delete static_cast<WindowShape*>(p); }, GConnectFlags(0));
    // Zoom hot keys stay off: WebKitGTK binds neither Ctrl +/-/0 nor
    // Ctrl + wheel to zooming, and the shell adds no such binding.

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    if (config.visible) {
        gtk_widget_show(GTK_WIDGET(window));
        if (config.focus) {
            gtk_window_present(window);
            gtk_widget_grab_focus(GTK_WIDGET(view));
        }
    }
    return MainWindow{window, view};
}

}  // namespace velto::gtk
