#include "shell/gtk/app_icon.h"

namespace velto::gtk {

std::variant<GdkPixbuf*, std::string> load_app_icon(std::span<const unsigned char> png) {
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    if (loader != nullptr && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
        gdk_pixbuf_loader_close(loader, &error)) {
        GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
        GdkPixbuf* icon = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);  // a copy, RGBA either way
        g_object_unref(loader);
        if (icon != nullptr) return icon;
        return std::string("the application icon could not be converted to RGBA");
    }
    std::string text = error != nullptr ? error->message : "the application icon could not be decoded";
    if (error != nullptr) g_error_free(error);
    if (loader != nullptr) {
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
    }
    return text;
}

}  // namespace velto::gtk
