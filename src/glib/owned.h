// Owners for the GLib handles velto holds: a GObject (or subclass), a
// GVariant, a GError, a g_malloc'd string, a GUri, a GBytes, a main context
// and a main loop. Each is a unique_ptr whose deleter is the handle's own
// release function, so nothing is released by hand and nothing leaks on an
// early return or a failed test assertion.
//
//   glib::Error error;
//   glib::Variant reply(g_dbus_connection_call_sync(..., glib::out(error)));
//   glib::Object<GDBusConnection> bus = glib::ref(borrowed);
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace velto::glib {

template <typename T, auto Release>
struct Releaser {
    void operator()(T* handle) const noexcept { Release(handle); }
};

struct ObjectReleaser {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};

template <typename T>
using Object = std::unique_ptr<T, ObjectReleaser>;
using Variant = std::unique_ptr<GVariant, Releaser<GVariant, g_variant_unref>>;
using Error = std::unique_ptr<GError, Releaser<GError, g_error_free>>;
using Chars = std::unique_ptr<gchar, Releaser<gchar, g_free>>;
using Uri = std::unique_ptr<GUri, Releaser<GUri, g_uri_unref>>;
using Bytes = std::unique_ptr<GBytes, Releaser<GBytes, g_bytes_unref>>;
using MainContext = std::unique_ptr<GMainContext, Releaser<GMainContext, g_main_context_unref>>;
using MainLoop = std::unique_ptr<GMainLoop, Releaser<GMainLoop, g_main_loop_unref>>;

// A new owning reference to an object someone else owns.
template <typename T>
Object<T> ref(T* borrowed) {
    return Object<T>(borrowed != nullptr ? static_cast<T*>(g_object_ref(borrowed)) : nullptr);
}

// Takes ownership of a variant that may still be floating (a fresh
// g_variant_new_*), so that the owner holds a real reference either way.
inline Variant sink(GVariant* variant) {
    return Variant(variant != nullptr ? g_variant_ref_sink(variant) : nullptr);
}

// An out-parameter (`T**`) that hands what the callee stored to an owner at
// the end of the full expression: `g_foo(..., glib::out(error))`.
template <typename Owner>
class OutParam {
public:
    explicit OutParam(Owner& owner) : owner_(owner) {}
    OutParam(const OutParam&) = delete;
    OutParam& operator=(const OutParam&) = delete;
    ~OutParam() { owner_.reset(raw_); }
    operator typename Owner::pointer*() noexcept { return &raw_; }

private:
    Owner& owner_;
    typename Owner::pointer raw_ = nullptr;
};

template <typename Owner>
OutParam<Owner> out(Owner& owner) {
    return OutParam<Owner>(owner);
}

}  // namespace velto::glib
