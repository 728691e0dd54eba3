#include "shell/gtk/app_icon.h"

namespace velto::gtk {
namespace {

std::string decode_failure(const glib::Error& error) {
    return error ? error->message : "the application icon could not be decoded";
}

}  // namespace

Result<glib::Object<GdkPixbuf>, std::string> load_app_icon(std::span<const unsigned char> png) {
    // glib::out hands over at the end of its full expression, so each call
    // that may fail is a statement of its own.
    glib::Error error;
    glib::Object<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", glib::out(error)));
    if (!loader) return decode_failure(error);
    const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), glib::out(error));
    if (!written) {
        gdk_pixbuf_loader_close(loader.get(), nullptr);  // an unclosed loader warns when it goes
        return decode_failure(error);
    }
    if (!gdk_pixbuf_loader_close(loader.get(), glib::out(error))) return decode_failure(error);

    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    glib::Object<GdkPixbuf> icon(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));  // a copy, RGBA either way
    if (!icon) return std::string("the application icon could not be converted to RGBA");
    return icon;
}

}  // namespace velto::gtk
